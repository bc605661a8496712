#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking::TCP::Clients {

namespace {

// Small messages go out at once instead of waiting for the previous segment's ACK.
void SetNoDelay(asio::ip::tcp::socket& aSocket) {
    std::error_code ignored;
    aSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

} // namespace

TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext) : mContext(aContext), mSocket(aContext.GetContext()) {}

TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext, Socket&& aSocket)
    : mContext(aContext), mSocket(std::move(aSocket)), mConnected(true) {
    SetNoDelay(mSocket);
}

TCPClientRaw::~TCPClientRaw() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
}

void TCPClientRaw::ConnectAsync(const std::string& aHost, unsigned short aPort, CallbackConnect&& aCallback) {
    auto self = shared_from_this();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(aHost), aPort);
    if (!mSocket.is_open()) {
        std::error_code error;
        mSocket.open(endpoint.protocol(), error);
        if (error) {
            // Out of descriptors, for example: the attempt fails as a connect
            // does, through the callback and never inside this call.
            asio::post(mContext.GetContext(), [self, error, callback = std::move(aCallback)] { callback(error); });
            return;
        }
    }
    SetNoDelay(mSocket);
    mSocket.async_connect(endpoint, [self, callback = std::move(aCallback)](const std::error_code& aError) {
        if (!aError) {
            self->mConnected = true;
        }
        callback(aError);
    });

    // A weak reference: a client that is already gone has nothing left to abort,
    // and an established connection is not kept open for the rest of the delay.
    Utilities::Times::Timer::Schedule(mContext, std::chrono::milliseconds(ConnectTimeoutMs), [weak = weak_from_this()] {
        auto client = weak.lock();
        if (client && !client->mConnected) {
            std::error_code ignored;
            client->mSocket.cancel(ignored);
        }
    });
}

void TCPClientRaw::Disconnect(CallbackDisconnect&& aCallback) {
    if (!mSocket.is_open()) {
        return;
    }
    std::error_code cancelled;
    std::error_code shutdown;
    mSocket.cancel(cancelled);
    mSocket.shutdown(Socket::shutdown_both, shutdown);
    aCallback(cancelled, shutdown);
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aBytes, CallbackWrite&& aCallback) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(aBytes));
    asio::async_write(mSocket, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes, callback = std::move(aCallback)](
                          const std::error_code& aError, std::size_t aTransferred) { callback(aTransferred, aError); });
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aHead, std::vector<std::uint8_t> aBody,
                              CallbackWrite&& aCallback) {
    auto buffers = std::make_shared<std::array<std::vector<std::uint8_t>, 2>>();
    (*buffers)[0] = std::move(aHead);
    (*buffers)[1] = std::move(aBody);
    const std::array<asio::const_buffer, 2> sequence{asio::buffer((*buffers)[0]), asio::buffer((*buffers)[1])};
    asio::async_write(mSocket, sequence,
                      [self = shared_from_this(), buffers, callback = std::move(aCallback)](
                          const std::error_code& aError, std::size_t aTransferred) { callback(aTransferred, aError); });
}

void TCPClientRaw::ReadAsync(std::size_t aCount, CallbackRead&& aCallback) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(aCount);
    asio::async_read(mSocket, asio::buffer(*bytes),
                     [self = shared_from_this(), bytes, callback = std::move(aCallback)](
                         const std::error_code& aError, std::size_t) { callback(std::move(*bytes), aError); });
}

std::string TCPClientRaw::GetRemoteAddress() const {
    std::error_code error;
    const auto endpoint = mSocket.remote_endpoint(error);
    if (error) {
        throw std::system_error(error, "remote_endpoint");
    }
    return endpoint.address().to_v4().to_string();
}

void TCPClientRaw::Close() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
}

} // namespace IPC::Networking::TCP::Clients
