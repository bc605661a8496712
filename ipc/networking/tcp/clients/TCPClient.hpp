#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace rd {
template <typename T, typename E> using expected = std::expected<T, E>;
template <typename E> using unexpected = std::unexpected<E>;
} // namespace rd

namespace IPC::Networking::TCP::Clients {

using CallbackSend = std::function<void(std::error_code)>;
using CallbackReceive = std::function<void(rd::expected<Messages::Message, std::error_code>&&)>;
using CallbackMetadata = std::function<void(rd::expected<Packets::Metadata, std::error_code>&&)>;

// A cheap, copyable handle to one framed connection: each message travels as its
// 25-byte packet metadata followed by its body. Copies share the connection, which
// closes once the last handle and the last pending operation have let go of it.
class TCPClient {
public:
    // No honest peer sends a body this large (file chunks stay at or below 10 MiB);
    // a receive that announces more drops the connection before allocating.
    static constexpr std::uint64_t MaxBodySize = 64ull << 20;
    // A body is read in steps of at most this many bytes (see Detail::BodyBudget).
    static constexpr std::uint64_t MaxBodyStep = 1ull << 20;

    explicit TCPClient(Wrappers::IOContext& aContext);
    TCPClient(Wrappers::IOContext& aContext, TCPClientRaw::Socket&& aSocket);

    void ConnectAsync(const std::string& aHost, unsigned short aPort, TCPClientRaw::CallbackConnect&& aCallback);
    void Disconnect(TCPClientRaw::CallbackDisconnect&& aCallback = [](std::error_code, std::error_code) {});
    std::string GetRemoteAddress() const;
    // The peer's address, or nothing (logged) when the connection was reset right after it was made: a failed
    // connection like any other, not an engine fault.
    std::optional<std::string> FindRemoteAddress() const;

    // Moves the body out of aMessage and writes metadata and body in one go; calls back
    // once with the write's outcome. A body above MaxBodySize is not sent: message_size.
    void Send(Messages::Message& aMessage, CallbackSend&& aCallback);

    // Delivers exactly one message, or the error that ended the connection. Input that
    // cannot be a message (bad metadata, an oversize length, an empty non-data body, a
    // body that does not decode) closes the connection and reports bad_message
    // (message_size for an oversize length).
    // aBytesAhead: bytes the peer has to take in before it answers (see TCPClientRaw::ReadAsync).
    void Receive(CallbackReceive&& aCallback, std::uint64_t aBytesAhead = 0);
    void ReceiveCallback(std::vector<std::uint8_t>&& aMetadataBytes, CallbackReceive&& aCallback);

    // Receive in two steps, for a caller that looks at the metadata before the body: the metadata (bad
    // metadata and an oversize length are rejected as by Receive), then the body it announced as a message.
    void ReceiveMetadata(CallbackMetadata&& aCallback, std::uint64_t aBytesAhead = 0);
    void ReceiveBody(const Packets::Metadata& aMetadata, CallbackReceive&& aCallback);

    // The next aBuffer.size() bytes of a body into aBuffer, which the caller keeps alive until the callback.
    void ReadInto(asio::mutable_buffer aBuffer, TCPClientRaw::CallbackReadInto&& aCallback);

    // Sends a file-data packet whose body is the first aLength bytes of aBytes (which holds at least that many);
    // aBytes stays shared until the callback, and may be used again afterwards.
    void SendFileData(const Utilities::GUID& aGuid, std::shared_ptr<const std::uint8_t[]> aBytes, std::size_t aLength,
                      CallbackSend&& aCallback);

    // Sends a file-data packet whose body is aLength bytes of the open file aFile from aOffset, without
    // copying them through this process. Fails with eof when the file ends early: part of the body may be on
    // the wire then, and the connection must not carry anything more.
    void SendFileData(const Utilities::GUID& aGuid, int aFile, std::uint64_t aOffset, std::size_t aLength,
                      CallbackSend&& aCallback);

    // Shuts the connection down; pending operations complete with operation_aborted.
    void Close();

    // TLS over the connection (see TCPClientRaw::HandshakeAsync).
    void HandshakeAsync(asio::ssl::context& aContext, bool aServer, TCPClientRaw::CallbackConnect&& aCallback,
                        TCPClientRaw::CallbackPrepare&& aPrepare = nullptr) {
        mClient->HandshakeAsync(aContext, aServer, std::move(aCallback), std::move(aPrepare));
    }
    bool IsEncrypted() const { return mClient->IsEncrypted(); }
    bool TakesFollowingAnswers() const { return mClient->TakesFollowingAnswers(); }
    // See TCPClientRaw::IsQuiet.
    bool IsQuiet() { return mClient->IsQuiet(); }
    std::string GetPeerFingerprint() const { return mClient->GetPeerFingerprint(); }

    // The connection's strand (see TCPClientRaw::GetExecutor).
    asio::any_io_executor GetExecutor() { return mClient->GetExecutor(); }
    Wrappers::IOContext& GetIOContext() { return mClient->GetIOContext(); }
    // The socket side, for the registry that counts connections.
    const std::shared_ptr<TCPClientRaw>& GetRaw() const { return mClient; }

private:
    struct Body;
    // Reads the next step of a body that arrives in several.
    void ReceiveMore(std::shared_ptr<Body> aBody, CallbackReceive&& aCallback);
    // The metadata of a packet, or the rejection (and closed connection) of bytes that cannot be one.
    rd::expected<Packets::Metadata, std::error_code> ParseMetadata(const std::vector<std::uint8_t>& aBytes);
    // Turns one received frame into a message; failures come back as errors, never as exceptions.
    rd::expected<Messages::Message, std::error_code> Decode(const std::vector<std::uint8_t>& aMetadataBytes,
                                                            std::vector<std::uint8_t>&& aBody);
    // Closes the connection after input that cannot be a message.
    rd::unexpected<std::error_code> Reject(std::errc aError, std::string_view aWhy);

    std::shared_ptr<TCPClientRaw> mClient;
};

} // namespace IPC::Networking::TCP::Clients
