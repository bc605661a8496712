/*
 * Exercises the raw broadcast socket and its endpoint wrapper over loopback, within one process.
 * The socket and setsockopt functions defined here stand in front of the C library's, and two
 * global flags let a test make either fail on demand. The traffic tests start their receives, send
 * to ports the system picked, and then drive the io_context on their own thread with RunUntil.
 * Completion callbacks run only in there, writing into records the test owns, so results are
 * checked after it returns.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "ipc/networking/udp/broadcasts/UDPBroadcastSocketRaw.hpp"
#include "ipc/wrappers/EndpointUDP.hpp"
#include "support/Bytes.hpp"
#include "udp/Drive.hpp"

namespace {
// Affects every socket the process creates while set, so a test clears it right after the one
// construction that is meant to fail.
std::atomic<bool> gFailSocket{false};
std::atomic<bool> gFailBroadcastOption{false};

// RTLD_NEXT starts the lookup after the object holding this code. A plain lookup could find the
// replacements below again, and they would call themselves without end.
template <typename Function> Function Next(const char* aName) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, aName));
}
} // namespace

// Let a test make creating a socket or allowing broadcasts fail; every other
// call goes on to the C library. (Running out of descriptors for real would
// also starve the sanitizers' own checks.)
extern "C" int socket(int aDomain, int aType, int aProtocol) noexcept {
    if (gFailSocket) {
        // Callers learn the reason from errno, so it must be set before returning -1; the
        // construction test expects this same code in the exception.
        errno = EMFILE;
        return -1;
    }
    static const auto real = Next<int (*)(int, int, int)>("socket");
    return real(aDomain, aType, aProtocol);
}

extern "C" int setsockopt(int aFd, int aLevel, int aName, const void* aValue, socklen_t aLength) noexcept {
    // Level and name are both compared because option numbers repeat across levels. Other options
    // still go through, so the failure lands on the broadcast step alone.
    if (gFailBroadcastOption && aLevel == SOL_SOCKET && aName == SO_BROADCAST) {
        errno = ENOPROTOOPT;
        return -1;
    }
    static const auto real = Next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    return real(aFd, aLevel, aName, aValue, aLength);
}

namespace {

using IPC::Networking::UDP::Broadcasts::bytes;
using IPC::Networking::UDP::Broadcasts::UDPBroadcastSocketRaw;
using IPC::Wrappers::EndpointUDP;
using UdpTests::RunUntil;

constexpr std::uint32_t Loopback = 0x7F000001;

TEST(EndpointUDP, ConvertsHostOrderAddressesAndSharesOneEndpoint) {
    // The highest byte comes first in the text: 0xC0, 0xA8, 0x01, 0x14 read as 192.168.1.20.
    const EndpointUDP endpoint(0xC0A80114, 32405);
    EXPECT_EQ(endpoint.GetAddress(), 0xC0A80114u);
    EXPECT_EQ(endpoint.GetAddressText(), "192.168.1.20");
    EXPECT_EQ(endpoint.GetPort(), 32405);
    EXPECT_EQ(EndpointUDP(0xFFFFFFFF, 1).GetAddressText(), "255.255.255.255");

    // Changing the port through the copy reaches even a const original, so code that needs an
    // independent endpoint has to build a new one.
    auto copy = endpoint;
    copy.GetEndpoint().port(32404);
    EXPECT_EQ(endpoint.GetPort(), 32404) << "copies share one endpoint";

    // An IPv6 address has no 32-bit form, so both getters throw instead of returning a made-up
    // value.
    const EndpointUDP v6(asio::ip::udp::endpoint(asio::ip::address_v6::loopback(), 1));
    EXPECT_THROW(v6.GetAddress(), std::bad_cast);
    EXPECT_THROW(v6.GetAddressText(), std::bad_cast);
}

// Runs aMake and returns the std::system_error it threw.
template <typename Make> std::system_error CaughtSystemError(Make aMake) {
    try {
        aMake();
    } catch (const std::system_error& error) {
        return error;
    }
    ADD_FAILURE() << "no std::system_error thrown";
    // ADD_FAILURE does not leave the function, so something must be returned; its zero code then
    // fails the caller's comparison too.
    return std::system_error(std::error_code(), "none");
}

TEST(UDPBroadcastSocketRaw, ConstructionFailuresNameTheStepThatFailed) {
    asio::io_context context;

    {
        gFailSocket = true;
        const auto error = CaughtSystemError([&] { UDPBroadcastSocketRaw socket(context, 0); });
        // Reached even though the construction throws, because CaughtSystemError swallows the
        // std::system_error.
        gFailSocket = false;
        EXPECT_EQ(error.code().value(), EMFILE);
        // The text given to a std::system_error comes first in what(), so the prefix tells which
        // step threw.
        EXPECT_TRUE(std::string(error.what()).starts_with("open: ")) << error.what();
    }
    {
        gFailBroadcastOption = true;
        const auto error = CaughtSystemError([&] { UDPBroadcastSocketRaw socket(context, 0); });
        gFailBroadcastOption = false;
        EXPECT_EQ(error.code().value(), ENOPROTOOPT);
        EXPECT_TRUE(std::string(error.what()).starts_with("set_option: ")) << error.what();
    }
    {
        // No address reuse: a second socket on a held port is refused.
        const auto first = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
        // Port 0 asks the system for a free port; GetPort tells which one was bound.
        const auto port = first->GetPort();
        ASSERT_NE(port, 0);
        const auto error = CaughtSystemError([&] { UDPBroadcastSocketRaw second(context, port); });
        EXPECT_EQ(error.code().value(), EADDRINUSE);
        EXPECT_TRUE(std::string(error.what()).starts_with("bind: ")) << error.what();
    }
    {
        // The port is free again once the holder is gone.
        std::uint16_t port = 0;
        {
            const auto first = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
            port = first->GetPort();
        }
        EXPECT_NO_THROW(UDPBroadcastSocketRaw(context, port));
    }
}

// Outcome of one receive. It must outlive the pending operation, since the callback from Into
// writes to it by reference.
struct Received {
    bool done = false;
    std::string from;
    std::uint16_t fromPort = 0;
    bytes data;
    std::error_code error;
};

UDPBroadcastSocketRaw::CallbackReceive Into(Received& aReceived) {
    return [&aReceived](EndpointUDP&& aSender, UDPBroadcastSocketRaw::ResultReceive&& aResult) {
        EXPECT_FALSE(aReceived.done) << "receive completed twice";
        aReceived.done = true;
        aReceived.from = aSender.GetAddressText();
        aReceived.fromPort = aSender.GetPort();
        // Only one side is filled in: the data on success, otherwise the error.
        if (aResult) {
            aReceived.data = std::move(*aResult);
        } else {
            aReceived.error = aResult.error();
        }
    };
}

TEST(UDPBroadcastSocketRaw, SendsOneBufferToEveryEndpointAndCutsReceivesToTheBuffer) {
    asio::io_context context;
    const auto sender = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
    // Buffer sizes below, equal to and above the datagram's eight bytes.
    const std::size_t sizes[] = {5, 8, 64, 0};
    // Whole texts, cut to the buffer size when compared: size 5 leaves "Ping?", 8 and 64 leave all
    // eight bytes, 0 leaves nothing.
    const std::string expected[] = {"Ping?xyz", "Ping?xyz", "Ping?xyz", ""};
    std::vector<std::shared_ptr<UDPBroadcastSocketRaw>> receivers;
    // Sized up front because Into keeps references to the elements, which a growing vector would
    // invalidate.
    std::vector<Received> received(std::size(sizes));
    std::vector<EndpointUDP> targets;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        receivers.push_back(std::make_shared<UDPBroadcastSocketRaw>(context, 0));
        receivers.back()->ReceiveFromAsync(sizes[i], Into(received[i]));
        targets.emplace_back(Loopback, receivers.back()->GetPort());
    }

    std::vector<std::pair<std::uint64_t, std::error_code>> sent;
    sender->SendToAsync(
        Support::Text("Ping?xyz"), std::move(targets),
        [&sent](std::uint64_t aSent, const std::error_code& aError) { sent.emplace_back(aSent, aError); });

    ASSERT_TRUE(RunUntil(context, [&] {
        // The send callback runs once per endpoint, so four targets give four entries.
        return sent.size() == std::size(sizes) && std::ranges::all_of(received, [](const auto& r) { return r.done; });
    }));
    for (const auto& [count, error] : sent) {
        // Senders count the full eight bytes even where the receiver keeps five, as the cut
        // happens on the receiving side.
        EXPECT_EQ(count, 8u);
        EXPECT_FALSE(error) << error.message();
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_FALSE(received[i].error) << received[i].error.message();
        EXPECT_EQ(std::string(received[i].data.begin(), received[i].data.end()), expected[i].substr(0, sizes[i]));
        EXPECT_EQ(received[i].from, "127.0.0.1");
        EXPECT_EQ(received[i].fromPort, sender->GetPort());
    }
}

TEST(UDPBroadcastSocketRaw, PendingOperationsKeepTheSocketAlive) {
    asio::io_context context;
    Received received;
    std::uint16_t port = 0;
    {
        auto receiver = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
        port = receiver->GetPort();
        // The local pointer goes away at the end of this block with the receive still pending. If
        // the operation did not hold the socket, the port would close and RunUntil would give up
        // at its time limit.
        receiver->ReceiveFromAsync(5, Into(received));
    }
    std::vector<std::error_code> sent;
    {
        auto sender = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
        sender->SendToAsync(Support::Text("Pong!"), {EndpointUDP(Loopback, port)},
                            [&sent](std::uint64_t, const std::error_code& aError) { sent.push_back(aError); });
    }
    ASSERT_TRUE(RunUntil(context, [&] { return received.done && sent.size() == 1; }));
    EXPECT_FALSE(sent.front());
    EXPECT_EQ(std::string(received.data.begin(), received.data.end()), "Pong!");
}

TEST(UDPBroadcastSocketRaw, AFailedSendIsReportedPerEndpoint) {
    asio::io_context context;
    const auto sender = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
    Received received;
    const auto receiver = std::make_shared<UDPBroadcastSocketRaw>(context, 0);
    receiver->ReceiveFromAsync(16, Into(received));
    // Port 0 is not a destination; the good endpoint after it is still served.
    std::vector<std::error_code> sent;
    sender->SendToAsync(Support::Text("Ping?"), {EndpointUDP(Loopback, 0), EndpointUDP(Loopback, receiver->GetPort())},
                        [&sent](std::uint64_t, const std::error_code& aError) { sent.push_back(aError); });
    ASSERT_TRUE(RunUntil(context, [&] { return received.done && sent.size() == 2; }));
    // Results arrive in the order of the endpoints, so the first belongs to port 0 and the second
    // to the real receiver.
    EXPECT_TRUE(sent[0]);
    EXPECT_FALSE(sent[1]) << sent[1].message();
    EXPECT_EQ(std::string(received.data.begin(), received.data.end()), "Ping?");
}

} // namespace
