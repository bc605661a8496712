#include "ipc/networking/udp/broadcasts/UDPBroadcastServer.hpp"

#include <asio/error.hpp>

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::UDP::Broadcasts {

UDPBroadcastServer::UDPBroadcastServer(UDPBroadcastContext& aContext)
    : mContext(aContext), mSocket(aContext.GetIOContext(), aContext.GetIPFinder(), aContext.GetServerPort()) {}

void UDPBroadcastServer::Receive() {
    mSocket.ReceiveFromAsync(mContext.GetRequest().size(),
                             [this](Wrappers::EndpointUDP&& aSender, UDPBroadcastSocketRaw::ResultReceive&& aResult) {
                                 HandleReceive(std::move(aSender), std::move(aResult));
                             });
}

void UDPBroadcastServer::HandleReceive(Wrappers::EndpointUDP&& aSender,
                                       UDPBroadcastSocketRaw::ResultReceive&& aResult) {
    // A cancelled socket is going away: end the loop quietly instead of re-arming on it.
    if (!aResult && aResult.error() == asio::error::operation_aborted) {
        return;
    }
    // Listen again before looking at this datagram, so none is missed while we do.
    Receive();
    if (!aResult) {
        IPC_LOG("{}", aResult.error());
        return;
    }
    if (!mContext.AcceptDatagram(aSender, *aResult, mContext.GetRequest())) {
        return;
    }
    // The answer goes back to the port the request came from: the asker's client port.
    const auto& response = mContext.GetResponse();
    mSocket.SendToAsync(bytes(response.begin(), response.end()), {std::move(aSender)});
}

} // namespace IPC::Networking::UDP::Broadcasts
