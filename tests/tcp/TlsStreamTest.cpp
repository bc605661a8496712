#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "Loop.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"
#include "support/TempFolder.hpp"
#include "support/engine/EngineFixture.hpp"
#include "support/engine/RecordingContextHandler.hpp"

namespace {

using IPC::Networking::Configuration;
using IPC::Networking::Security::ManagerSecurity;
using IPC::Networking::TCP::Clients::TCPClientRaw;
using TcpTest::DriveUntil;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* Loopback = "127.0.0.1";

// One machine's side: its own identity, trust store and TLS settings.
struct Machine {
    Support::TempFolder mFolder;
    Parvel::Testing::RecordingContextHandler mEvents;
    std::unique_ptr<ManagerSecurity> mSecurity;

    Machine() {
        auto configuration = Parvel::Testing::MakeConfiguration(0);
        configuration.SetSecurity((mFolder.GetPath() / "security").string(), Configuration::Encryption::Preferred);
        mSecurity = std::make_unique<ManagerSecurity>(configuration, mEvents);
    }
};

// One end of a TLS connection after its handshake.
struct End {
    std::shared_ptr<TCPClientRaw> mClient;
    SSL* mSsl = nullptr;
    std::optional<std::error_code> mHandshake;

    bool Resumed() const { return mSsl != nullptr && SSL_session_reused(mSsl) == 1; }
};

Bytes RandomBytes(std::size_t aCount) {
    std::mt19937 random(42);
    Bytes bytes(aCount);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

class TlsStream : public ::testing::Test {
public:
    IPC::Wrappers::IOContext mIo{1};
    asio::io_context& mContext = mIo.GetContext();
    tcp::acceptor mListener{mContext, {asio::ip::address_v4::loopback(), 0}};
    Machine mClientMachine;
    Machine mServerMachine;

    // A connected pair of raw connections: the client's, and the one the listener accepted.
    std::pair<std::shared_ptr<TCPClientRaw>, std::shared_ptr<TCPClientRaw>> Connect() {
        auto client = std::make_shared<TCPClientRaw>(mIo);
        std::optional<std::error_code> connected;
        client->ConnectAsync(Loopback, mListener.local_endpoint().port(),
                             [&](std::error_code aError) { connected = aError; });
        tcp::socket accepted(mContext);
        bool done = false;
        mListener.async_accept(accepted, [&](std::error_code) { done = true; });
        EXPECT_TRUE(DriveUntil(mContext, [&] { return connected.has_value() && done; }));
        return {client, std::make_shared<TCPClientRaw>(mIo, std::move(accepted))};
    }

    static void StartHandshake(End& aEnd, ManagerSecurity& aSecurity, bool aServer, const std::string& aIp) {
        aEnd.mClient->HandshakeAsync(
            aSecurity.GetContext(), aServer, [&aEnd](std::error_code aError) { aEnd.mHandshake = aError; },
            [&aEnd, &aSecurity, aIp](SSL* aSsl) {
                aEnd.mSsl = aSsl;
                aSecurity.Prepare(aSsl, aIp);
            });
    }

    // A connection through both handshakes, each end admitted as the engine admits a conversation.
    // aServerSeesIp: the address the server takes the client for.
    std::pair<End, End> Converse(const std::string& aServerSeesIp = Loopback) {
        auto [client, server] = Connect();
        std::pair<End, End> ends{End{client, nullptr, std::nullopt}, End{server, nullptr, std::nullopt}};
        StartHandshake(ends.first, *mClientMachine.mSecurity, false, Loopback);
        StartHandshake(ends.second, *mServerMachine.mSecurity, true, aServerSeesIp);
        EXPECT_TRUE(DriveUntil(mContext, [&] { return ends.first.mHandshake && ends.second.mHandshake; }));
        EXPECT_EQ(ends.first.mHandshake.value_or(std::make_error_code(std::errc::timed_out)), std::error_code());
        EXPECT_EQ(ends.second.mHandshake.value_or(std::make_error_code(std::errc::timed_out)), std::error_code());
        EXPECT_TRUE(mClientMachine.mSecurity->AdmitEncrypted(Loopback, client->GetPeerFingerprint()));
        EXPECT_TRUE(mServerMachine.mSecurity->AdmitEncrypted(aServerSeesIp, server->GetPeerFingerprint()));
        // The client takes in the server's ticket with the first bytes it reads, as a conversation's answer.
        std::optional<std::error_code> answered;
        server->WriteAsync(Bytes{1}, [](std::size_t, std::error_code) {});
        client->ReadAsync(1, [&](Bytes&&, std::error_code aError) { answered = aError; });
        EXPECT_TRUE(DriveUntil(mContext, [&] { return answered.has_value(); }));
        return ends;
    }

    void Write(std::function<void(TCPClientRaw::CallbackWrite&&)> aWrite) {
        std::optional<std::error_code> written;
        aWrite([&](std::size_t, std::error_code aError) { written = aError; });
        ASSERT_TRUE(DriveUntil(
            mContext, [&] { return written.has_value(); }, std::chrono::seconds(30)));
        ASSERT_EQ(*written, std::error_code());
    }
};

TEST_F(TlsStream, LargeWritesArriveByteIdenticalThroughEveryKindOfRead) {
    auto [client, server] = Converse();
    const auto body = std::make_shared<const Bytes>(RandomBytes(24 * 1024 * 1024 + 7));
    const Bytes head = RandomBytes(25);
    Bytes received(head.size() + body->size() + 3);
    std::optional<std::error_code> readHead;
    std::optional<std::error_code> readBody;
    // The header as a small read, the rest straight into one large buffer, as file chunks are received.
    server.mClient->ReadAsync(head.size(), [&](Bytes&& aBytes, std::error_code aError) {
        std::copy(aBytes.begin(), aBytes.end(), received.begin());
        readHead = aError;
        server.mClient->ReadIntoAsync(asio::buffer(received.data() + head.size(), received.size() - head.size()),
                                      [&](std::error_code aError) { readBody = aError; });
    });
    const std::shared_ptr<const std::uint8_t[]> bodyBytes(body, body->data());
    Write([&](auto&& aDone) { client.mClient->WriteAsync(head, bodyBytes, body->size(), std::move(aDone)); });
    Write([&](auto&& aDone) { client.mClient->WriteAsync(Bytes{7, 8}, Bytes{9}, std::move(aDone)); });
    ASSERT_TRUE(DriveUntil(
        mContext, [&] { return readBody.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(readHead, std::error_code());
    EXPECT_EQ(readBody, std::error_code());
    Bytes expected = head;
    expected.insert(expected.end(), body->begin(), body->end());
    expected.insert(expected.end(), {7, 8, 9});
    EXPECT_TRUE(received == expected);

    // The end of the connection is an error for a read waiting on it, never a hang.
    std::optional<std::error_code> afterClose;
    server.mClient->ReadAsync(1, [&](Bytes&&, std::error_code aError) { afterClose = aError; });
    client.mClient->Abort();
    ASSERT_TRUE(DriveUntil(mContext, [&] { return afterClose.has_value(); }));
    EXPECT_TRUE(*afterClose);
}

// Each conversation is a connection that ends without a TLS goodbye; the next one still resumes its session.
TEST_F(TlsStream, AResumedConversationKeepsBothPeersKeys) {
    std::string serverKey;
    std::string clientKey;
    {
        auto first = Converse();
        EXPECT_FALSE(first.first.Resumed());
        serverKey = first.first.mClient->GetPeerFingerprint();
        clientKey = first.second.mClient->GetPeerFingerprint();
        first.first.mClient->Close();
        first.second.mClient->Close();
    }
    EXPECT_EQ(serverKey, mServerMachine.mSecurity->GetFingerprint());
    EXPECT_EQ(clientKey, mClientMachine.mSecurity->GetFingerprint());

    const auto second = Converse();
    EXPECT_TRUE(second.first.Resumed());
    EXPECT_TRUE(second.second.Resumed());
    EXPECT_EQ(second.first.mClient->GetPeerFingerprint(), serverKey);
    EXPECT_EQ(second.second.mClient->GetPeerFingerprint(), clientKey);
}

// A sender keeps an answer's connection for the next answer only when the receiver (the server) agreed in the
// handshake: on a first and on a resumed handshake alike, never with a server of an earlier version, which does not
// know the capability and ignores the offer.
TEST_F(TlsStream, AnswersMayFollowOnlyWhenTheServerAgreedInTheHandshake) {
    const auto first = Converse();
    EXPECT_FALSE(first.first.Resumed());
    EXPECT_TRUE(first.first.mClient->TakesFollowingAnswers());
    EXPECT_TRUE(first.second.mClient->TakesFollowingAnswers());

    const auto resumed = Converse();
    EXPECT_TRUE(resumed.first.Resumed());
    EXPECT_TRUE(resumed.first.mClient->TakesFollowingAnswers());

    // What a server that never heard of it does: no answer to the offer.
    SSL_CTX_set_alpn_select_cb(mServerMachine.mSecurity->GetContext().native_handle(), nullptr, nullptr);
    const auto earlier = Converse();
    EXPECT_FALSE(earlier.first.mClient->TakesFollowingAnswers());
    EXPECT_FALSE(earlier.second.mClient->TakesFollowingAnswers());
}

// A session is resumed only between the address and key it was made with; anything else is a full handshake,
// admitted (or not) by the key it proves.
TEST_F(TlsStream, ASessionIsNotResumedForAnotherAddressOrAForgottenKey) {
    struct Case {
        const char* mName;
        std::function<void(TlsStream&)> mBetween;
        std::string mServerSeesIp;
    };
    const std::vector<Case> cases{
        {"the server forgot the client", [](TlsStream& aTest) { aTest.mServerMachine.mSecurity->Forget(Loopback); },
         Loopback},
        {"the client forgot the server", [](TlsStream& aTest) { aTest.mClientMachine.mSecurity->Forget(Loopback); },
         Loopback},
        {"the client comes from another address", [](TlsStream&) {}, "10.214.0.9"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        Converse();
        testCase.mBetween(*this);
        const auto again = Converse(testCase.mServerSeesIp);
        EXPECT_FALSE(again.first.Resumed());
        EXPECT_FALSE(again.second.Resumed());
        EXPECT_EQ(again.first.mClient->GetPeerFingerprint(), mServerMachine.mSecurity->GetFingerprint());
        EXPECT_EQ(again.second.mClient->GetPeerFingerprint(), mClientMachine.mSecurity->GetFingerprint());
    }
}

TEST_F(TlsStream, AnotherServerKeyAtTheAddressIsNeitherResumedNorAdmitted) {
    Converse();
    // Another machine takes the address; the client still holds the first one's ticket.
    Machine impostor;
    auto [client, server] = Connect();
    End clientEnd{client, nullptr, std::nullopt};
    End serverEnd{server, nullptr, std::nullopt};
    StartHandshake(clientEnd, *mClientMachine.mSecurity, false, Loopback);
    StartHandshake(serverEnd, *impostor.mSecurity, true, Loopback);
    ASSERT_TRUE(DriveUntil(mContext, [&] { return clientEnd.mHandshake && serverEnd.mHandshake; }));
    EXPECT_FALSE(clientEnd.Resumed());
    EXPECT_EQ(client->GetPeerFingerprint(), impostor.mSecurity->GetFingerprint());
    // The conversation was meant for the machine known at the address: another key there does not get it.
    EXPECT_FALSE(mClientMachine.mSecurity->AdmitEncrypted(Loopback, client->GetPeerFingerprint(),
                                                          mServerMachine.mSecurity->GetFingerprint()));
}

// What a connection kept between conversations is checked for before it carries the next one.
TEST_F(TlsStream, AConnectionIsQuietUntilThePeerClosesIt) {
    auto ends = Converse();
    EXPECT_TRUE(ends.first.mClient->IsQuiet());
    ends.second.mClient->Close();
    EXPECT_TRUE(DriveUntil(mContext, [&] { return !ends.first.mClient->IsQuiet(); }));
    ends.first.mClient->Close();
    EXPECT_FALSE(ends.first.mClient->IsQuiet());
}

TEST_F(TlsStream, AHandshakeThatStallsTimesOut) {
    auto [client, server] = Connect();
    End serverEnd{server, nullptr, std::nullopt};
    StartHandshake(serverEnd, *mServerMachine.mSecurity, true, Loopback);
    const auto bound = TCPClientRaw::TimeoutFor(TCPClientRaw::HandshakeBytes) + std::chrono::seconds(5);
    ASSERT_TRUE(DriveUntil(
        mContext, [&] { return serverEnd.mHandshake.has_value(); }, bound));
    EXPECT_EQ(*serverEnd.mHandshake, std::errc::timed_out);
}

} // namespace
