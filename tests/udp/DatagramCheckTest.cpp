#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/udp/broadcasts/detail/DatagramCheck.hpp"
#include "support/Bytes.hpp"

namespace {

using IPC::Networking::UDP::Broadcasts::Detail::IsExpectedDatagram;

TEST(DatagramCheck, AcceptsOnlyTheExactPayloadFromAnotherMachine) {
    const auto isOwn = [](const std::string& aIp) { return aIp == "10.0.0.1" || aIp == "127.0.0.1"; };
    struct Case {
        const char* sender;
        std::vector<std::uint8_t> datagram;
        const char* expected;
        bool accepted;
    };
    const Case cases[] = {
        {"10.0.0.2", Support::Text("Ping?"), "Ping?", true},
        {"10.0.0.2", Support::Text("Pong!"), "Pong!", true},
        // Our own broadcast, looped back.
        {"10.0.0.1", Support::Text("Ping?"), "Ping?", false},
        {"127.0.0.1", Support::Text("Pong!"), "Pong!", false},
        // Own-address test compares texts: a non-canonical spelling is somebody else.
        {"010.0.0.1", Support::Text("Ping?"), "Ping?", true},
        // Right length, wrong bytes.
        {"10.0.0.2", Support::Text("Pong!"), "Ping?", false},
        {"10.0.0.2", Support::Text("ping?"), "Ping?", false},
        {"10.0.0.2", {0x50, 0x69, 0x6E, 0x67, 0x00}, "Ping?", false},
        // Cut short, empty, or longer than the buffer would ever deliver.
        {"10.0.0.2", Support::Text("Ping"), "Ping?", false},
        {"10.0.0.2", {}, "Ping?", false},
        {"10.0.0.2", Support::Text("Ping?!"), "Ping?", false},
        {"10.0.0.2", Support::Text(std::string(70000, 'P')), "Ping?", false},
        // A datagram padded with a terminator is not the payload.
        {"10.0.0.2", {0x50, 0x69, 0x6E, 0x67, 0x3F, 0x00}, "Ping?", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsExpectedDatagram(c.sender, c.datagram, c.expected, isOwn), c.accepted)
            << c.sender << " '" << std::string(c.datagram.begin(), c.datagram.end()).substr(0, 16) << "' vs '"
            << c.expected << "'";
    }
}

} // namespace
