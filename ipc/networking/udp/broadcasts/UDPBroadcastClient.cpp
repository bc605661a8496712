/*
 * Sends the discovery request from the client port and passes matching answers on to the shared
 * context. Receive and HandleReceive form a loop in which each completed receive arms the next
 * before its datagram is checked, until a receive is cancelled. Both broadcast methods go through
 * Send, which defers the work to the I/O context.
 */
#include "ipc/networking/udp/broadcasts/UDPBroadcastClient.hpp"

#include <memory>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Networking::UDP::Broadcasts {

UDPBroadcastClient::UDPBroadcastClient(UDPBroadcastContext& aContext)
    : mContext(aContext), mSocket(aContext.GetIOContext(), aContext.GetIPFinder(), aContext.GetClientPort()) {}

void UDPBroadcastClient::Receive() {
    // The lambda holds a bare this, so the client must outlive its pending receive; the shared
    // pointer inside mSocket keeps only the raw socket alive.
    mSocket.ReceiveFromAsync(mContext.GetResponse().size(),
                             [this](Wrappers::EndpointUDP&& aSender, UDPBroadcastSocketRaw::ResultReceive&& aResult) {
                                 HandleReceive(std::move(aSender), std::move(aResult));
                             });
}

void UDPBroadcastClient::HandleReceive(Wrappers::EndpointUDP&& aSender,
                                       UDPBroadcastSocketRaw::ResultReceive&& aResult) {
    // False means cancelled or failed, so aResult is dereferenced only when it holds a datagram.
    if (UDPBroadcastSocket::ContinueReceiving(aResult, [this] { Receive(); })) {
        mContext.AcceptDatagram(aSender, *aResult, mContext.GetResponse());
    }
}

void UDPBroadcastClient::Broadcast(CallbackBroadcast aCallback) {
    Send(true, std::move(aCallback));
}

void UDPBroadcastClient::BroadcastToInterfaces(CallbackBroadcast aCallback) {
    Send(false, std::move(aCallback));
}

// The socket copy shares the raw socket, and request and port are captured by value, so the posted
// handler needs nothing from this object. The broadcast addresses are looked up only when it runs.
void UDPBroadcastClient::Send(bool aEveryAddress, CallbackBroadcast aCallback) {
    // The datagrams leave only once the I/O context runs: a broadcast asked for while the engine
    // is still being built would make peers test this machine before it listens on TCP, and a
    // refused first test delays discovery until the next candidate check.
    asio::post(mContext.GetIOContext().GetContext(), [socket = mSocket, port = mContext.GetServerPort(),
                                                      request = mContext.GetRequest(), aEveryAddress,
                                                      callback = std::move(aCallback)]() mutable {
        auto sent = [callback = std::move(callback)](std::uint64_t, const std::error_code& aError) {
            // Cancellation is expected when a socket goes away, so it is not logged, but the
            // callback still hears of it.
            if (aError && aError != asio::error::operation_aborted) {
                IPC_LOG("{}", aError);
            }
            // Calling an empty std::function would throw, so a caller may pass nullptr.
            if (callback) {
                callback(aError);
            }
        };
        bytes datagram(request.begin(), request.end());
        if (aEveryAddress) {
            socket.SendToBroadcastsAsync(std::move(datagram), port, std::move(sent));
        } else {
            socket.SendToInterfacesAsync(std::move(datagram), port, std::move(sent));
        }
    });
}

} // namespace IPC::Networking::UDP::Broadcasts
