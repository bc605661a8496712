#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace IPC::Networking::UDP::Broadcasts::Detail {

// Tells whether a dotted IPv4 text is one of this machine's own addresses.
using IsOwnAddressFunction = std::function<bool(const std::string&)>;

// A discovery datagram counts only if it is exactly the expected payload and
// did not come from this machine (our own broadcasts loop back to us).
// aDatagram is what the receive delivered, already cut to the receive buffer.
bool IsExpectedDatagram(const std::string& aSender, std::span<const std::uint8_t> aDatagram, std::string_view aExpected,
                        const IsOwnAddressFunction& aIsOwnAddress);

} // namespace IPC::Networking::UDP::Broadcasts::Detail
