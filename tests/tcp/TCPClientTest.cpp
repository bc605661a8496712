/*
 * Tests TCPClient and TCPClientRaw over real loopback connections: the exact bytes on the wire,
 * what a receiver makes of good and bad packets, and how connects and receives end. The test
 * thread drives the fixture's io_context through DriveUntil, so callbacks run on that thread and
 * may write to locals without a lock. The abort test is different: it runs the context on a second
 * thread and counts with an atomic. ConnectToRawPeer gives a framed client with a plain socket
 * opposite, for looking at or forging bytes, and ConnectPair gives two framed clients.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "Loop.hpp"
#include "Messages.hpp"
#include "SocketFaults.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

using IPC::Networking::Messages::Message;
using IPC::Networking::Packets::TypeMessage;
using IPC::Networking::TCP::Clients::TCPClient;
using IPC::Networking::TCP::Clients::TCPClientRaw;
using TcpTest::DriveUntil;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using Received = rd::expected<Message, std::error_code>;

Bytes Concat(std::initializer_list<Bytes> aParts) {
    Bytes all;
    for (const auto& part : aParts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Puts the lowest byte first by shifting 8 bits further each round: 18 becomes 0x12 and seven zero
// bytes.
Bytes LittleEndian64(std::uint64_t aValue) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(aValue >> (8 * i)));
    }
    return bytes;
}

Bytes GuidBytes(const IPC::Utilities::GUID& aGuid) {
    const auto& raw = aGuid.GetBytes();
    return Bytes(raw.begin(), raw.end());
}

// Holds the context and one listener that the tests share; the helpers turn callbacks into return
// values by driving the context until the callback has run or five seconds have passed.
class TcpClient : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: the listener below still needs the context when it
    // closes.
    IPC::Wrappers::IOContext mIo{1};
    asio::io_context& mContext = mIo.GetContext();
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; Port()
    // tells which one it is.
    tcp::acceptor mListener{mContext, {asio::ip::address_v4::loopback(), 0}};

    unsigned short Port() const { return mListener.local_endpoint().port(); }

    // A connected client and the plain socket at the other end of it.
    std::pair<TCPClient, tcp::socket> ConnectToRawPeer() {
        TCPClient client(mIo);
        std::optional<std::error_code> connected;
        // The connect may start before the accept does, because the kernel completes the handshake
        // in the listener's queue.
        client.ConnectAsync("127.0.0.1", Port(), [&](std::error_code aError) { connected = aError; });
        tcp::socket peer(mContext);
        bool accepted = false;
        // An accept error leaves the flag false, so it shows up below as a wait that ran out.
        mListener.async_accept(peer, [&](std::error_code aError) { accepted = !aError; });
        EXPECT_TRUE(DriveUntil(mContext, [&] { return connected.has_value() && accepted; }));
        // Without a callback value_or gives success, which leaves the missing callback to the
        // check above.
        EXPECT_EQ(connected.value_or(std::error_code()), std::error_code());
        return {std::move(client), std::move(peer)};
    }

    // Two framed ends of one loopback connection.
    std::pair<TCPClient, TCPClient> ConnectPair() {
        // The plain socket is handed to the second client, so a test that uses a pair can no
        // longer see raw bytes.
        auto [client, peer] = ConnectToRawPeer();
        return {std::move(client), TCPClient(mIo, std::move(peer))};
    }

    // Returns nothing if the callback did not come in time. An empty optional is unequal to any
    // error code, so comparing the result with std::error_code() fails on a timeout as well as on
    // an error.
    std::optional<std::error_code> SendAndWait(TCPClient& aClient, Message& aMessage) {
        std::optional<std::error_code> sent;
        aClient.Send(aMessage, [&](std::error_code aError) { sent = aError; });
        DriveUntil(mContext, [&] { return sent.has_value(); });
        return sent;
    }

    // The result has two levels: the optional says whether the callback came at all, the expected
    // inside it whether it brought a message or an error. Check the outer one before reading the
    // inner one.
    std::optional<Received> ReceiveAndWait(TCPClient& aClient) {
        std::optional<Received> received;
        aClient.Receive([&](Received&& aResult) { received.emplace(std::move(aResult)); });
        DriveUntil(mContext, [&] { return received.has_value(); });
        return received;
    }
};

TEST_F(TcpClient, AckTravelsAsTwentyFiveMetadataBytesAndItsBody) {
    auto [client, peer] = ConnectToRawPeer();
    auto ack = TcpTest::MakeAck();
    const auto guid = GuidBytes(ack.GetGUID());
    ASSERT_EQ(SendAndWait(client, ack), std::error_code());

    // 43 bytes are 25 of metadata and 18 of body.
    const auto wire = TcpTest::ReadExactly(mContext, peer, 43);
    ASSERT_TRUE(wire.has_value());
    // Metadata is the GUID (16 bytes), the type (1) and the body length (8). The body is two bytes
    // and the GUID again, 2 + 16 = 18, which is the length announced.
    const auto expected = Concat({guid, {0x01}, LittleEndian64(18), {0x31, 0x01}, guid});
    EXPECT_EQ(*wire, expected);
}

TEST_F(TcpClient, FileDataTravelsRawAndLeavesTheMessageEmpty) {
    auto [client, peer] = ConnectToRawPeer();
    Bytes chunk(100000);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        // The values wrap at 256 (i = 37 gives 259, stored as 3) and neighbours differ, so lost or
        // shifted bytes would show in the comparison.
        chunk[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Sends a copy, because the original is needed for the comparison at the end.
    auto data = TcpTest::MakeFileData(Bytes(chunk));
    const auto guid = GuidBytes(data.GetGUID());
    ASSERT_EQ(SendAndWait(client, data), std::error_code());
    // Sending uses up the payload, so a caller that wants the bytes or their size afterwards must
    // take them before.
    EXPECT_TRUE(data.GetBytes().empty());

    const auto wire = TcpTest::ReadExactly(mContext, peer, 25 + chunk.size());
    ASSERT_TRUE(wire.has_value());
    // The body is the chunk alone, without the leading bytes and second GUID that an ack has.
    EXPECT_EQ(*wire, Concat({guid, {0x08}, LittleEndian64(chunk.size()), chunk}));
}

TEST_F(TcpClient, BodyAboveTheBoundIsRefusedWithoutWritingAnything) {
    auto [client, peer] = ConnectToRawPeer();
    // One byte more than the largest body allowed.
    auto oversize = TcpTest::MakeFileData(Bytes(TCPClient::MaxBodySize + 1));
    EXPECT_EQ(SendAndWait(client, oversize), std::make_error_code(std::errc::message_size));

    // The connection is still clean: the next message is the first thing on it.
    auto ack = TcpTest::MakeAck();
    ASSERT_EQ(SendAndWait(client, ack), std::error_code());
    // Metadata is enough here: if any part of the refused message had been written, the first 16
    // bytes would not be the ack's GUID.
    const auto wire = TcpTest::ReadExactly(mContext, peer, 25);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(Bytes(wire->begin(), wire->begin() + 16), GuidBytes(ack.GetGUID()));
}

TEST_F(TcpClient, MessagesArriveWithTheirTypeIdentityAndTheSendersAddress) {
    auto [sender, receiver] = ConnectPair();
    struct Case {
        const char* name;
        Message message;
    };
    std::vector<Case> cases;
    cases.push_back({"text", TcpTest::MakeText("hello, wire")});
    cases.push_back({"ack", TcpTest::MakeAck()});
    cases.push_back({"eos", TcpTest::MakeEos()});
    cases.push_back({"error", TcpTest::MakeError("went wrong")});
    cases.push_back({"status", TcpTest::MakeStatus()});
    cases.push_back({"discover request", TcpTest::MakeDiscoverRequest()});
    // 3 << 20 is 3 MiB, a body far larger than those of the other cases.
    cases.push_back({"file data", TcpTest::MakeFileData(Bytes(3 << 20, 0x5a))});
    // An empty body is valid for file data, while an ack with an empty body is refused in the
    // malformed cases below.
    cases.push_back({"empty file data", TcpTest::MakeFileData(Bytes())});
    for (auto& c : cases) {
        const auto type = c.message.GetType();
        const auto guid = c.message.GetGUID();
        // Taken before the send, which empties the message. Other types have no raw bytes to ask
        // for, so they count as 0.
        const auto bytes = type == TypeMessage::RESPONSE_FILE_DATA ? c.message.GetBytes().size() : 0;
        ASSERT_EQ(SendAndWait(sender, c.message), std::error_code()) << c.name;
        auto received = ReceiveAndWait(receiver);
        ASSERT_TRUE(received.has_value()) << c.name;
        ASSERT_TRUE(received->has_value()) << c.name << ": " << received->error().message();
        auto& message = received->value();
        EXPECT_EQ(message.GetType(), type) << c.name;
        EXPECT_EQ(message.GetGUID(), guid) << c.name;
        // The sender does not set this address; it is that of the connection the message came in
        // on.
        EXPECT_EQ(message.GetIP(), "127.0.0.1") << c.name;
        if (type == TypeMessage::RESPONSE_FILE_DATA) {
            EXPECT_EQ(message.GetBytes().size(), bytes) << c.name;
        }
    }

    // The loop compares type, GUID and address but not what a text says, so that is checked here.
    auto text = TcpTest::MakeText("the text itself");
    ASSERT_EQ(SendAndWait(sender, text), std::error_code());
    auto received = ReceiveAndWait(receiver);
    ASSERT_TRUE(received.has_value() && received->has_value());
    EXPECT_EQ(TcpTest::TextOf(received->value()), "the text itself");
}

TEST_F(TcpClient, DiscoverResponseCarriesTheAddressItCameFrom) {
    auto [sender, receiver] = ConnectPair();
    // An address the sender cannot have on loopback, so the result shows which one the receiver
    // believed.
    auto response = TcpTest::MakeDiscoverResponse("9.9.9.9");
    ASSERT_EQ(SendAndWait(sender, response), std::error_code());
    auto received = ReceiveAndWait(receiver);
    ASSERT_TRUE(received.has_value() && received->has_value());
    EXPECT_EQ(received->value().GetIP(), "127.0.0.1");
    // The address inside the content is replaced too, not just the one on the message.
    EXPECT_EQ(TcpTest::PeerIpOf(received->value()), "127.0.0.1");
}

// What a peer may put on the wire that is not a message. Each case ends the
// receive with an error and the connection with it; nothing is allocated for
// an announced length beyond the bound.
TEST_F(TcpClient, MalformedInputEndsTheConnectionWithAnError) {
    // Any GUID that is not all zeros will do, since a zero one is refused and would hide the fault
    // a case is about.
    const Bytes guid(16, 0xab);
    // A valid body, so that the nil GUID is the one thing wrong in its case.
    const auto ackBody = Concat({{0x31, 0x01}, guid});
    const auto bad = std::make_error_code(std::errc::bad_message);
    const auto tooLarge = std::make_error_code(std::errc::message_size);
    const std::error_code eof = asio::error::eof;
    struct Case {
        const char* name;
        Bytes bytes;
        bool closeAfter;
        std::error_code expected;
    };
    // The 19-byte bodies are two bytes, the GUID and one more. In the garbage case the length
    // field is all ones too, 2^64 - 1, so the error expected is the one for the length, although
    // the type byte is also 0xff. The last two cases stop early: after 2 of 18 body bytes, and
    // after 17 of 25 metadata bytes.
    const Case cases[] = {
        {"nil guid", Concat({Bytes(16, 0), {0x01}, LittleEndian64(18), ackBody}), false, bad},
        {"type 0 record", Concat({guid, {0x01}, LittleEndian64(18), {0x31, 0x00}, guid}), false, bad},
        {"type 13 record", Concat({guid, {0x01}, LittleEndian64(18), {0x31, 0x0d}, guid}), false, bad},
        {"request of a text", Concat({guid, {0x04}, LittleEndian64(19), {0x32, 0x04}, guid, {0x09}}), false, bad},
        {"response of a file", Concat({guid, {0x05}, LittleEndian64(19), {0x32, 0x05}, guid, {0x07}}), false, bad},
        {"empty ack body", Concat({guid, {0x01}, LittleEndian64(0)}), false, bad},
        {"empty size prefix", Concat({guid, {0x01}, LittleEndian64(1), {0x20}}), false, bad},
        {"length above the bound", Concat({guid, {0x08}, LittleEndian64(TCPClient::MaxBodySize + 1)}), false, tooLarge},
        {"length near 2^64", Concat({guid, {0x01}, LittleEndian64(~0ull)}), false, tooLarge},
        {"garbage", Bytes(25, 0xff), false, tooLarge},
        {"truncated body", Concat({guid, {0x01}, LittleEndian64(18), {0x31, 0x01}}), true, eof},
        {"truncated metadata", Concat({guid, {0x01}}), true, eof},
    };
    for (const auto& c : cases) {
        // A new connection per case, because each case is meant to end the one it uses.
        auto [client, peer] = ConnectToRawPeer();
        asio::write(peer, asio::buffer(c.bytes));
        if (c.closeAfter) {
            // Closes the sending direction alone: the client reads the end of the stream, while
            // the peer can still read below to see how the connection ends.
            peer.shutdown(tcp::socket::shutdown_send);
        }
        auto received = ReceiveAndWait(client);
        ASSERT_TRUE(received.has_value()) << c.name;
        ASSERT_FALSE(received->has_value()) << c.name;
        EXPECT_EQ(received->error(), c.expected) << c.name << ": " << received->error().message();

        // The connection is closed: with the test's own handle gone too, the peer
        // reads the end of the stream.
        { auto released = std::move(client); }
        std::error_code end;
        EXPECT_FALSE(TcpTest::ReadExactly(mContext, peer, 1, &end)) << c.name;
        // Both endings count, because closing a TCP socket with unread bytes in it sends a reset
        // in place of an orderly end.
        EXPECT_TRUE(end == asio::error::eof || end == asio::error::connection_reset) << c.name << ": " << end;
    }
}

TEST_F(TcpClient, MalformedInputClosesTheConnectionEvenWhileHandlesRemain) {
    auto [client, peer] = ConnectToRawPeer();
    // 25 zero bytes are a complete metadata block with a nil GUID, so there is something to refuse
    // without any body.
    asio::write(peer, asio::buffer(Bytes(25, 0)));
    auto received = ReceiveAndWait(client);
    ASSERT_TRUE(received.has_value() && !received->has_value());
    std::error_code end;
    EXPECT_FALSE(TcpTest::ReadExactly(mContext, peer, 1, &end));
    // The client object is still alive, so the end must come from the failed receive itself. It is
    // an orderly end and not a reset because all 25 bytes were read; a connection left open would
    // give timed_out here.
    EXPECT_EQ(end, asio::error::eof);
}

// Whether this process wrote a log line that ends with aText.
bool Logged(const std::string& aText) {
    // The search below reads the files directly, so lines still held by the logger must be written
    // out first.
    IPC::Utilities::Logger::GetInstance().Flush();
    // The space at the end keeps process 12 from matching the lines of process 123.
    const auto process = fmt::format("PID: {} ", ::getpid());
    // Goes through all log files in the folder, which may hold other processes' lines, hence the
    // test on the process as well as on the text.
    for (const auto& entry : std::filesystem::directory_iterator(IPC::Utilities::Logger::GetFolder())) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(process) && line.ends_with(aText)) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(TcpClient, PeerClosingBeforeSendingEndsTheReceiveWithALoggedError) {
    auto [client, peer] = ConnectToRawPeer();
    peer.close();
    auto received = ReceiveAndWait(client);
    ASSERT_TRUE(received.has_value() && !received->has_value());
    EXPECT_EQ(received->error(), asio::error::eof);
    // The line has to end with the error as fmt prints it, so the same formatting is used to build
    // the expected text.
    EXPECT_TRUE(Logged(fmt::format("): {}", received->error())));
}

TEST_F(TcpClient, ConnectToAClosedPortIsRefused) {
    unsigned short port = 0;
    {
        // Binds a port to learn a free number, then releases it at the end of the block, so that
        // nothing listens there when the client connects.
        tcp::acceptor probe(mContext, {asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    TCPClient client(mIo);
    std::optional<std::error_code> result;
    client.ConnectAsync("127.0.0.1", port, [&](std::error_code aError) { result = aError; });
    ASSERT_TRUE(DriveUntil(mContext, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, asio::error::connection_refused);
}

TEST_F(TcpClient, HostThatIsNoAddressThrowsAndStartsNothing) {
    // Host names are in the list because the client takes numeric addresses and does not resolve
    // names; the others have an octet above 255, a port attached or nothing at all.
    for (const char* host : {"localhost", "", "256.1.1.1", "127.0.0.1:80", "peer.local"}) {
        TCPClient client(mIo);
        bool called = false;
        EXPECT_THROW(client.ConnectAsync(host, Port(), [&](std::error_code) { called = true; }), std::system_error)
            << host;
        // Nothing pending: no connect, no timeout.
        mContext.restart();
        // The poll runs what is ready without waiting. A connect or timer still pending would
        // count as work and keep the context from stopping, so 0 handlers and a stopped context
        // together show that nothing was started. The restart before it makes the stopped flag
        // speak for this poll.
        EXPECT_EQ(mContext.poll(), 0u) << host;
        EXPECT_TRUE(mContext.stopped()) << host;
        EXPECT_FALSE(called) << host;
    }
}

TEST_F(TcpClient, NoDescriptorLeftFailsTheConnectThroughItsCallback) {
    TCPClient client(mIo);
    std::optional<std::error_code> result;
    // Armed after the listener and client exist and directly before the connect, so the next
    // socket call is the one the connect makes.
    TcpTest::FailNextCall("socket", EMFILE);
    EXPECT_NO_THROW(client.ConnectAsync("127.0.0.1", Port(), [&](std::error_code aError) { result = aError; }));
    // Even a failure known at once is delivered later from the context, so callers need not expect
    // their callback to run before ConnectAsync returns.
    EXPECT_FALSE(result.has_value()) << "never inside the call";
    ASSERT_TRUE(DriveUntil(mContext, [&] { return result.has_value(); }));
    // This is the asio name for EMFILE, the errno armed above.
    EXPECT_EQ(*result, asio::error::no_descriptors);
}

// The registry may abort a connection (from whatever thread admits another one) while its connect is being
// started on the caller's thread. Aborted first, the connect never starts; aborted meanwhile, it ends either way
// with its callback, and nothing touches the socket from two threads at once (the ThreadSanitizer build watches).
TEST_F(TcpClient, AbortMeetsAConnectFromAnotherThread) {
    {
        auto raw = std::make_shared<TCPClientRaw>(mIo);
        raw->Abort();
        mContext.restart();
        // Runs the close that Abort queued, so the connect below meets a client that is already
        // aborted.
        mContext.poll();
        std::optional<std::error_code> result;
        raw->ConnectAsync("127.0.0.1", Port(), [&](std::error_code aError) { result = aError; });
        ASSERT_TRUE(DriveUntil(mContext, [&] { return result.has_value(); }));
        EXPECT_EQ(*result, asio::error::operation_aborted);
        std::error_code accepted;
        // With an empty queue a blocking accept would wait forever; this way it answers
        // would_block, which proves that no connection arrived.
        mListener.non_blocking(true);
        mListener.accept(accepted);
        EXPECT_EQ(accepted, asio::error::would_block) << "an aborted connection reached the listener";
        mListener.non_blocking(false);
    }

    // The context stopped when it ran out of work earlier, and run() would return at once without
    // this.
    mContext.restart();
    // Must exist before the thread starts: it keeps run() from returning while no operation is
    // pending.
    auto work = asio::make_work_guard(mContext);
    std::thread io([&] { mContext.run(); });
    constexpr int Attempts = 100;
    // Atomic because the callbacks count on the I/O thread while this thread reads.
    std::atomic<int> ended{0};
    std::vector<std::shared_ptr<TCPClientRaw>> clients;
    for (int i = 0; i < Attempts; ++i) {
        clients.push_back(std::make_shared<TCPClientRaw>(mIo));
        // The close runs on the I/O thread while this thread starts the connect.
        clients.back()->Abort();
        // The error is ignored, as either ending is allowed; what counts is that the callback
        // comes.
        clients.back()->ConnectAsync("127.0.0.1", Port(), [&](std::error_code) { ++ended; });
    }
    // A lost callback makes the count check fail after ten seconds in place of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended < Attempts && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended.load(), Attempts);
    // Closes those clients whose connect succeeded in spite of the first abort.
    for (auto& client : clients) {
        client->Abort();
    }
    clients.clear();
    work.reset();
    mContext.stop();
    // The thread works on the context and on locals of this test, so it has to end before they are
    // destroyed.
    io.join();
}

// A listener whose accept queue is full drops further SYNs, so a connect to it is
// never answered. Meanwhile an established connection must not be touched by its
// own connect timeout.
TEST_F(TcpClient, UnansweredConnectIsAbortedAfterFiveSeconds) {
    auto [established, peer] = ConnectToRawPeer();
    std::optional<Received> receivedLater;

    tcp::acceptor full(mContext);
    // Opened, bound and set to listen in separate steps, because the constructor that takes an
    // endpoint would listen with the default queue length.
    full.open(tcp::v4());
    full.bind({asio::ip::address_v4::loopback(), 0});
    // Asks for the shortest queue, so a few connects that are never accepted fill it.
    full.listen(0);
    const tcp::endpoint fullEndpoint = full.local_endpoint();
    // Fill the queue: connects succeed until one is left hanging.
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(std::make_unique<tcp::socket>(mContext));
        bool done = false;
        fillers.back()->async_connect(fullEndpoint, [&](std::error_code) { done = true; });
        // A loopback connect normally ends at once, so one that is still pending after 300 ms
        // means the queue is full. The filler sockets are kept, since the queue must stay full for
        // the real attempt.
        if (!DriveUntil(
                mContext, [&] { return done; }, std::chrono::milliseconds(300))) {
            break;
        }
    }

    TCPClient client(mIo);
    std::optional<std::error_code> result;
    const auto start = std::chrono::steady_clock::now();
    client.ConnectAsync("127.0.0.1", fullEndpoint.port(), [&](std::error_code aError) { result = aError; });
    // Waits longer than the default five seconds, which is about when the connect's own timeout is
    // due.
    ASSERT_TRUE(DriveUntil(
        mContext, [&] { return result.has_value(); }, std::chrono::seconds(15)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(*result, asio::error::operation_aborted);
    // Half a second of slack below five seconds; an abort much earlier than that would not be the
    // timeout.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4500));

    // The connection made before is still there, long after its own connect.
    established.Receive([&](Received&& aResult) { receivedLater.emplace(std::move(aResult)); });
    auto ack = TcpTest::MakeAck();
    // The other end is a plain socket, so the ack is put together by hand in the layout checked in
    // the first test.
    const auto bytes =
        Concat({GuidBytes(ack.GetGUID()), {0x01}, LittleEndian64(18), {0x31, 0x01}, GuidBytes(ack.GetGUID())});
    asio::write(peer, asio::buffer(bytes));
    ASSERT_TRUE(DriveUntil(mContext, [&] { return receivedLater.has_value(); }));
    ASSERT_TRUE(receivedLater->has_value());
    EXPECT_EQ(receivedLater->value().GetType(), TypeMessage::ACK);
}

// A peer that stops in the middle of a packet, never sends one, or sends its body slower than the least rate
// loses the connection when the deadline passes: the receive reports timed_out, the socket is closed.
TEST_F(TcpClient, ReceiveThatStallsIsClosedAtItsDeadline) {
    struct Case {
        std::string mName;
        // Bytes sent at once, and then one more byte every second.
        Bytes mSent;
    };
    auto text = TcpTest::MakeText("a text whose body will not come");
    // Announces a body of 1 << 20 bytes, 1 MiB. At one byte a second it cannot arrive within the
    // test, so the receive can end only by its deadline.
    const auto metadata =
        Concat({GuidBytes(text.GetGUID()), {static_cast<std::uint8_t>(TypeMessage::TEXT)}, LittleEndian64(1 << 20)});
    // The 12 bytes of the second case stop inside the 16-byte GUID. The trickling case must stay
    // last, because the loop below feeds the last connection.
    const std::vector<Case> cases = {
        {"nothing at all", {}},
        {"half a metadata", Bytes(metadata.begin(), metadata.begin() + 12)},
        {"a body that trickles", metadata},
    };
    std::vector<std::pair<TCPClient, tcp::socket>> connections;
    // Given its full size before any receive starts; a callback keeps its index and writes to its
    // own slot.
    std::vector<std::optional<Received>> results(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        connections.push_back(ConnectToRawPeer());
        // For the first case the buffer is empty, so the write returns at once and sends nothing.
        asio::write(connections.back().second, asio::buffer(cases[i].mSent));
        connections.back().first.Receive([&results, i](Received&& aResult) { results[i].emplace(std::move(aResult)); });
    }
    const auto start = std::chrono::steady_clock::now();
    // Leaves three seconds beyond the client's own patience before the test gives up waiting.
    const auto bound = std::chrono::milliseconds(TCPClientRaw::PatienceMs + 3000);
    auto nextByte = start;
    const auto done = [&] {
        return std::all_of(results.begin(), results.end(), [](const auto& aResult) { return aResult.has_value(); });
    };
    while (!done() && std::chrono::steady_clock::now() - start < bound) {
        if (std::chrono::steady_clock::now() >= nextByte) {
            std::error_code ignored;
            // The error is ignored because this client may already have closed its end while the
            // other receives are still pending.
            asio::write(connections.back().second, asio::buffer(Bytes{0x42}), ignored);
            // Counted from the previous due time and not from now, so a late round does not lower
            // the rate.
            nextByte += std::chrono::seconds(1);
        }
        // Short slices let the loop come back in time for the next byte; a single long wait would
        // stop the trickle.
        DriveUntil(mContext, done, std::chrono::milliseconds(100));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].mName);
        ASSERT_TRUE(results[i].has_value());
        ASSERT_FALSE(results[i]->has_value());
        EXPECT_EQ(results[i]->error(), std::errc::timed_out);
        // The other end sees the connection end.
        std::uint8_t byte = 0;
        std::error_code error;
        connections[i].second.read_some(asio::buffer(&byte, 1), error);
        // A trickled byte that was unread at the close, or came after it, makes the ending a
        // reset.
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    }
    // The time runs until the last receive has ended. The 500 ms of slack allow for receives that
    // were started before the clock was read.
    EXPECT_GE(elapsed, std::chrono::milliseconds(TCPClientRaw::PatienceMs - 500));
}

} // namespace
