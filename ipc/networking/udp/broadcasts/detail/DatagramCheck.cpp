#include "ipc/networking/udp/broadcasts/detail/DatagramCheck.hpp"

#include <algorithm>

namespace IPC::Networking::UDP::Broadcasts::Detail {

bool IsExpectedDatagram(const std::string& aSender, std::span<const std::uint8_t> aDatagram, std::string_view aExpected,
                        const IsOwnAddressFunction& aIsOwnAddress) {
    if (aDatagram.size() != aExpected.size()) {
        return false;
    }
    const bool samePayload =
        std::equal(aDatagram.begin(), aDatagram.end(), aExpected.begin(),
                   [](auto aByte, char aChar) { return aByte == static_cast<std::uint8_t>(aChar); });
    // The own-address test takes the interface list's lock: only pay for it on a real match.
    return samePayload && !aIsOwnAddress(aSender);
}

} // namespace IPC::Networking::UDP::Broadcasts::Detail
