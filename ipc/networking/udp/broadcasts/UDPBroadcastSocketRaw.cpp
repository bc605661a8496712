/*
 * Opens and binds one broadcast-enabled IPv4 UDP socket and runs asynchronous sends and receives
 * on it. Each handler holds shared pointers to the socket and its buffer, so both live until the
 * operation completes, even if the owner lets go earlier. The mutex covers starting an operation;
 * the handlers run later, without it, on a thread that runs the I/O context.
 */
#include "ipc/networking/udp/broadcasts/UDPBroadcastSocketRaw.hpp"

#include <asio/buffer.hpp>
#include <asio/socket_base.hpp>

namespace IPC::Networking::UDP::Broadcasts {

UDPBroadcastSocketRaw::UDPBroadcastSocketRaw(asio::io_context& aContext, std::uint16_t aPort) : mSocket(aContext) {
    std::error_code error;
    mSocket.open(asio::ip::udp::v4(), error);
    if (error) {
        throw std::system_error(error, "open");
    }
    // Without this option the system refuses sends to a broadcast address with a permission error.
    mSocket.set_option(asio::socket_base::broadcast(true), error);
    if (error) {
        throw std::system_error(error, "set_option");
    }
    mSocket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), aPort), error);
    if (error) {
        throw std::system_error(error, "bind");
    }
}

UDPBroadcastSocketRaw::~UDPBroadcastSocketRaw() {
    if (mSocket.is_open()) {
        // The overloads that take an error code keep the destructor from throwing.
        std::error_code ignored;
        mSocket.cancel(ignored);
        mSocket.close(ignored);
    }
}

void UDPBroadcastSocketRaw::SendToAsync(bytes&& aBytes, std::vector<Wrappers::EndpointUDP>&& aEndpoints,
                                        CallbackSend aCallback) {
    // The sends overlap, so their handlers share one constant buffer and one callback, freed with
    // the last handler. With several I/O threads the callback may run on more than one at once.
    auto buffer = std::make_shared<const bytes>(std::move(aBytes));
    auto callback = std::make_shared<const CallbackSend>(std::move(aCallback));
    // This throws std::bad_weak_ptr unless a shared pointer already owns the object.
    auto self = shared_from_this();
    std::lock_guard lock(mMutex);
    for (auto& endpoint : aEndpoints) {
        const auto& target = endpoint.GetEndpoint();
        mSocket.async_send_to(asio::buffer(*buffer), target,
                              [self, buffer, callback, endpoint = std::move(endpoint)](
                                  const std::error_code& aError, std::size_t aSent) { (*callback)(aSent, aError); });
    }
}

void UDPBroadcastSocketRaw::ReceiveFromAsync(std::size_t aSize, CallbackReceive aCallback) {
    auto buffer = std::make_shared<bytes>(aSize, 0);
    Wrappers::EndpointUDP sender(0, 0);
    auto self = shared_from_this();
    std::lock_guard lock(mMutex);
    mSocket.async_receive_from(asio::buffer(*buffer), sender.GetEndpoint(),
                               [self, buffer, sender, callback = std::move(aCallback)](const std::error_code& aError,
                                                                                       std::size_t aReceived) mutable {
                                   if (aError) {
                                       callback(std::move(sender), std::unexpected(aError));
                                       return;
                                   }
                                   // The buffer was created with aSize bytes, so it shrinks to
                                   // what arrived: 10 bytes received into 16 leave a size of 10,
                                   // which the later length comparison relies on.
                                   buffer->resize(aReceived);
                                   callback(std::move(sender), std::move(*buffer));
                               });
}

std::uint16_t UDPBroadcastSocketRaw::GetPort() const {
    std::lock_guard lock(mMutex);
    return mSocket.local_endpoint().port();
}

} // namespace IPC::Networking::UDP::Broadcasts
