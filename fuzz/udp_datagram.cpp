// The discovery datagram check, fed arbitrary senders and datagrams.
// Input: one length byte, that many bytes of sender text, then the datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ipc/networking/udp/broadcasts/detail/DatagramCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    using IPC::Networking::UDP::Broadcasts::Detail::IsExpectedDatagram;
    if (aSize == 0) {
        return 0;
    }
    // The length byte is capped at what follows it: in an input of 11 bytes whose first is 200,
    // the sender takes the other 10 and the datagram is empty.
    const std::size_t senderLength = std::min<std::size_t>(aData[0], aSize - 1);
    const std::string sender(reinterpret_cast<const char*>(aData + 1), senderLength);
    const std::span<const std::uint8_t> datagram(aData + 1 + senderLength, aSize - 1 - senderLength);
    const auto isOwn = [](const std::string& aIp) { return aIp == "10.0.0.1"; };

    for (const std::string_view expected : {"Ping?", "Pong!", ""}) {
        const bool accepted = IsExpectedDatagram(sender, datagram, expected, isOwn);
        // The whole datagram has to match, so "Ping?" with one more byte behind it counts as
        // different.
        const bool exact =
            std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()) == expected;
        // Traps in both directions: on accepting a datagram from the own address, and on refusing
        // an exact match from another sender.
        if (accepted != (exact && !isOwn(sender))) {
            __builtin_trap();
        }
    }
    return 0;
}
