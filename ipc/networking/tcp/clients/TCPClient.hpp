#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace rd {
template <typename T, typename E> using expected = std::expected<T, E>;
template <typename E> using unexpected = std::unexpected<E>;
} // namespace rd

namespace IPC::Networking::TCP::Clients {

using CallbackSend = std::function<void(std::error_code)>;
using CallbackReceive = std::function<void(rd::expected<Messages::Message, std::error_code>&&)>;

// A cheap, copyable handle to one framed connection: each message travels as its
// 25-byte packet metadata followed by its body. Copies share the connection, which
// closes once the last handle and the last pending operation have let go of it.
class TCPClient {
public:
    // No honest peer sends a body this large (file chunks stay at or below 10 MiB);
    // a receive that announces more drops the connection before allocating.
    static constexpr std::uint64_t MaxBodySize = 64ull << 20;

    explicit TCPClient(Wrappers::IOContext& aContext);
    TCPClient(Wrappers::IOContext& aContext, TCPClientRaw::Socket&& aSocket);

    void ConnectAsync(const std::string& aHost, unsigned short aPort, TCPClientRaw::CallbackConnect&& aCallback);
    void Disconnect(TCPClientRaw::CallbackDisconnect&& aCallback = [](std::error_code, std::error_code) {});
    std::string GetRemoteAddress() const;

    // Moves the body out of aMessage and writes metadata and body in one go; calls back
    // once with the write's outcome. A body above MaxBodySize is not sent: message_size.
    void Send(Messages::Message& aMessage, CallbackSend&& aCallback);

    // Delivers exactly one message, or the error that ended the connection. Input that
    // cannot be a message (bad metadata, an oversize length, an empty non-data body, a
    // body that does not decode) closes the connection and reports bad_message
    // (message_size for an oversize length).
    void Receive(CallbackReceive&& aCallback);
    void ReceiveCallback(std::vector<std::uint8_t>&& aMetadataBytes, CallbackReceive&& aCallback);

private:
    // Turns one received frame into a message; failures come back as errors, never as exceptions.
    rd::expected<Messages::Message, std::error_code> Decode(const std::vector<std::uint8_t>& aMetadataBytes,
                                                            std::vector<std::uint8_t>&& aBody);
    // Closes the connection after input that cannot be a message.
    rd::unexpected<std::error_code> Reject(std::errc aError, std::string_view aWhy);

    std::shared_ptr<TCPClientRaw> mClient;
};

} // namespace IPC::Networking::TCP::Clients
