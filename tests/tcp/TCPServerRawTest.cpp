/*
 * Runs a raw TCP server against real loopback sockets, with one io_context serving both ends. A
 * test builds a server on port 0, starts AcceptAsync, connects to the port that GetPort reports,
 * then drives the context until its callbacks have changed some local state. The callbacks hold
 * those locals by reference, so the results are read back on the test's own stack. Error paths are
 * reached by making a named socket call fail with a chosen errno, and the order of arming the
 * fault and connecting decides which connection it hits. Answer and Exchange add a small request
 * and reply dialogue on top, to show that a connection still works.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "Loop.hpp"
#include "Messages.hpp"
#include "SocketFaults.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

using IPC::Networking::Messages::Message;
using IPC::Networking::Packets::TypeMessage;
using IPC::Networking::TCP::Clients::TCPClient;
using IPC::Networking::TCP::Servers::TCPServerRaw;
using TcpTest::DriveUntil;
using tcp = asio::ip::tcp;

class TcpServer : public ::testing::Test {
protected:
    IPC::Wrappers::IOContext mIo{1};
    // Refers into mIo, so it must stay declared after it: members are initialised in declaration
    // order.
    asio::io_context& mContext = mIo.GetContext();

    tcp::endpoint Loopback(unsigned short aPort) const { return {asio::ip::address_v4::loopback(), aPort}; }
};

TEST_F(TcpServer, EachSetupStepNamesItselfWhenItFails) {
    struct Case {
        const char* function;
        int error;
        // Expected start of the exception's text, without the colon that follows it.
        const char* step;
    };
    const Case cases[] = {
        {"socket", EMFILE, "open"},
        {"setsockopt", ENOPROTOOPT, "set_option"},
        {"bind", EADDRINUSE, "bind"},
        {"listen", EOPNOTSUPP, "listen"},
    };
    for (const auto& c : cases) {
        // Armed before the server is built, because the constructor itself runs all four setup
        // steps and throws from the one that fails.
        TcpTest::FailNextCall(c.function, c.error);
        try {
            TCPServerRaw server(mIo, 0);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test at the first one.
            ADD_FAILURE() << c.step << " did not fail";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << c.step;
            // Compares one character more than the step's name, so the colon counts too: for
            // "open" the first 5 characters must be "open:". A shorter text simply compares
            // unequal, since substr from 0 does not throw.
            EXPECT_EQ(std::string(error.what()).substr(0, std::string(c.step).size() + 1), std::string(c.step) + ":")
                << error.what();
        }
        TcpTest::FailNextCall("", 0);
    }
}

TEST_F(TcpServer, PortHeldWithoutAddressReuseFailsToBind) {
    tcp::acceptor holder(mContext);
    holder.open(tcp::v4());
    // Port 0 lets the system pick a free port, which is read back for the server to collide with.
    // The holder never sets address reuse, and being bound is enough to hold the port; it need not
    // listen.
    holder.bind({tcp::v4(), 0});
    const auto port = holder.local_endpoint().port();
    try {
        const auto server = std::make_shared<TCPServerRaw>(mIo, port);
        FAIL() << "bind succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
        EXPECT_TRUE(std::string(error.what()).starts_with("bind:")) << error.what();
    }
}

// A connection names its peer from the moment it is accepted until it is closed; one whose peer could not be
// learned at the accept (reset at once) names none, and the server's handler drops it.
TEST_F(TcpServer, AConnectionNamesItsPeerOnlyWhileConnected) {
    const auto server = std::make_shared<TCPServerRaw>(mIo, 0);
    std::vector<TCPClient> accepted;
    server->AcceptAsync([&](TCPClient&& aClient) { accepted.push_back(std::move(aClient)); });

    tcp::socket first(mContext);
    first.connect(Loopback(server->GetPort()));
    ASSERT_TRUE(DriveUntil(mContext, [&] { return accepted.size() >= 1; }));
    // Armed only once the first connection has been handed over, so the failure falls on the
    // accept of the second. Armed earlier, it could take the first connection's name instead.
    TcpTest::FailNextCall("getpeername", ENOTCONN);
    tcp::socket second(mContext);
    second.connect(Loopback(server->GetPort()));
    ASSERT_TRUE(DriveUntil(mContext, [&] { return accepted.size() >= 2; }));
    TcpTest::FailNextCall("", 0);

    EXPECT_EQ(accepted[0].GetRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(accepted[0].FindRemoteAddress(), "127.0.0.1");
    // The same missing peer shows in two ways: GetRemoteAddress throws, while FindRemoteAddress
    // returns an empty optional.
    EXPECT_THROW(accepted[1].GetRemoteAddress(), std::system_error);
    EXPECT_EQ(accepted[1].FindRemoteAddress(), std::nullopt);
    accepted[0].Close();
    EXPECT_THROW(accepted[0].GetRemoteAddress(), std::system_error);
    EXPECT_EQ(accepted[0].FindRemoteAddress(), std::nullopt);
}

TEST_F(TcpServer, HandsOverEveryConnectionExactlyOnce) {
    const auto server = std::make_shared<TCPServerRaw>(mIo, 0);
    std::vector<TCPClient> accepted;
    server->AcceptAsync([&](TCPClient&& aClient) { accepted.push_back(std::move(aClient)); });

    tcp::socket first(mContext);
    tcp::socket second(mContext);
    first.connect(Loopback(server->GetPort()));
    second.connect(Loopback(server->GetPort()));
    // Waits for at least two, so a duplicate hand-over does not upset the wait but is caught by
    // the exact count below.
    ASSERT_TRUE(DriveUntil(mContext, [&] { return accepted.size() >= 2; }));
    // Whatever is ready now runs; no further hand-over may come of it.
    mContext.poll();
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].GetRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(accepted[1].GetRemoteAddress(), "127.0.0.1");

    // They are two different connections: what each sends reaches one raw socket.
    std::vector<IPC::Utilities::GUID> sent;
    // Counts successful sends only; a failed one leaves it below 2 and the wait below fails.
    int written = 0;
    for (auto& client : accepted) {
        auto ack = TcpTest::MakeAck();
        sent.push_back(ack.GetGUID());
        client.Send(ack, [&](std::error_code aError) { written += aError ? 0 : 1; });
    }
    ASSERT_TRUE(DriveUntil(mContext, [&] { return written == 2; }));
    std::vector<IPC::Utilities::GUID> received;
    for (auto* socket : {&first, &second}) {
        const auto bytes = TcpTest::ReadExactly(mContext, *socket, 43);
        ASSERT_TRUE(bytes.has_value());
        std::array<std::uint8_t, 16> guid{};
        std::copy_n(bytes->begin(), 16, guid.begin());
        received.emplace_back(guid);
    }
    EXPECT_NE(received[0], received[1]);
    // The order of accepting need not be the order of connecting, so either pairing of sockets and
    // GUIDs is accepted.
    EXPECT_TRUE((received == sent) || (received == std::vector{sent[1], sent[0]}));
}

// Answers every message with an ACK until the connection fails.
void Answer(TCPClient aClient, std::vector<std::error_code>& aFailures) {
    // The handlers carry their own copies of the client, which keep the dialogue going after
    // Answer has returned. aFailures is held by reference and must outlive the connection.
    aClient.Receive([aClient, &aFailures](rd::expected<Message, std::error_code>&& aResult) mutable {
        if (!aResult) {
            aFailures.push_back(aResult.error());
            return;
        }
        auto ack = TcpTest::MakeAck();
        aClient.Send(ack, [aClient, &aFailures](std::error_code aError) {
            // The next Receive starts only after the ACK is written, from its completion handler,
            // so the calls do not nest. A failed send ends the dialogue without an entry in
            // aFailures, which records receive errors alone.
            if (!aError) {
                Answer(aClient, aFailures);
            }
        });
    });
}

// Sends a text on aClient and waits for its answer; returns the answer's type.
std::optional<TypeMessage> Exchange(asio::io_context& aContext, TCPClient& aClient) {
    auto text = TcpTest::MakeText("hello");
    std::optional<TypeMessage> answer;
    // Ends the wait early on an error. The caller sees an empty optional for an error and for a
    // timeout alike.
    bool failed = false;
    aClient.Send(text, [&](std::error_code aError) {
        if (aError) {
            failed = true;
            return;
        }
        aClient.Receive([&](rd::expected<Message, std::error_code>&& aResult) {
            if (aResult) {
                answer = aResult->GetType();
            } else {
                failed = true;
            }
        });
    });
    DriveUntil(aContext, [&] { return answer.has_value() || failed; });
    return answer;
}

TEST_F(TcpServer, MalformedInputDropsOnlyItsOwnConnection) {
    const auto server = std::make_shared<TCPServerRaw>(mIo, 0);
    std::vector<std::error_code> failures;
    server->AcceptAsync([&](TCPClient&& aClient) { Answer(aClient, failures); });

    TCPClient good(mIo);
    bool connected = false;
    good.ConnectAsync("127.0.0.1", server->GetPort(), [&](std::error_code aError) { connected = !aError; });
    ASSERT_TRUE(DriveUntil(mContext, [&] { return connected; }));
    ASSERT_EQ(Exchange(mContext, good), TypeMessage::ACK);

    // 25 bytes whose GUID is not nil and whose length announces a huge body.
    tcp::socket bad(mContext);
    bad.connect(Loopback(server->GetPort()));
    // The write is synchronous, so the temporary string lives until all 25 bytes are handed over.
    asio::write(bad, asio::buffer(std::string(25, '\xff')));
    std::error_code badEnd;
    EXPECT_FALSE(TcpTest::ReadExactly(mContext, bad, 1, &badEnd));
    EXPECT_EQ(badEnd, asio::error::eof);
    // Exactly one entry also shows that the good connection, whose Receive is still pending,
    // reported no error. The announced body is never sent, so the length alone caused the
    // rejection.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::make_error_code(std::errc::message_size));

    // The other connection and the listener carry on.
    EXPECT_EQ(Exchange(mContext, good), TypeMessage::ACK);
    TCPClient later(mIo);
    // Cleared first, or the value left by the first client would satisfy the wait below at once.
    connected = false;
    later.ConnectAsync("127.0.0.1", server->GetPort(), [&](std::error_code aError) { connected = !aError; });
    ASSERT_TRUE(DriveUntil(mContext, [&] { return connected; }));
    EXPECT_EQ(Exchange(mContext, later), TypeMessage::ACK);
}

TEST_F(TcpServer, ListenerOutlivesAnAcceptCallbackThatThrows) {
    const auto server = std::make_shared<TCPServerRaw>(mIo, 0);
    int handed = 0;
    server->AcceptAsync([&](TCPClient&&) {
        // Counts before throwing, so the second connection finds 2 and passes.
        if (++handed == 1) {
            throw std::runtime_error("first connection refused by its handler");
        }
    });

    tcp::socket first(mContext);
    first.connect(Loopback(server->GetPort()));
    // Asio lets a handler's exception out of the call that runs the context, so it surfaces here.
    // The context can be driven again afterwards without a restart.
    EXPECT_THROW(DriveUntil(mContext, [&] { return handed >= 1; }), std::runtime_error);

    tcp::socket second(mContext);
    second.connect(Loopback(server->GetPort()));
    EXPECT_TRUE(DriveUntil(mContext, [&] { return handed >= 2; }));
}

// Out of descriptors, every accept fails at once while the connection waits in
// the queue: the server pauses between tries instead of spinning, and takes the
// connection once descriptors are back.
TEST_F(TcpServer, AcceptsAgainAfterAPauseWhenOutOfDescriptors) {
    const auto server = std::make_shared<TCPServerRaw>(mIo, 0);
    int handed = 0;
    server->AcceptAsync([&](TCPClient&&) { ++handed; });
    TcpTest::FailEveryCall("accept", EMFILE);
    tcp::socket waiting(mContext);
    // Succeeds although accept is failing, because the system completes the connection from the
    // listen queue.
    waiting.connect(Loopback(server->GetPort()));
    // The condition is never true, so this drives the context for the whole 500 ms.
    DriveUntil(
        mContext, [] { return false; }, std::chrono::milliseconds(500));
    const int tries = TcpTest::StopFailing();
    // About one try per pause (a spinning server made tens of thousands here).
    EXPECT_GE(tries, 1);
    // Twice the number of pauses that fit into 500 ms, plus 5 for timing slack; a pause of 100 ms,
    // say, would allow 2 * 5 + 5 = 15 tries.
    EXPECT_LE(tries, 2 * (500 / TCPServerRaw::ShortageRetryMs) + 5);
    EXPECT_EQ(handed, 0);
    // No new connection is made here: the one handed over is the one that waited in the queue.
    EXPECT_TRUE(DriveUntil(mContext, [&] { return handed == 1; }));
}

} // namespace
