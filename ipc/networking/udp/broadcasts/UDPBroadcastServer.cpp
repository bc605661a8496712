/*
 * Runs the answering side of discovery: a receive loop on the server port takes each request, lets
 * the context report its sender, and sends the response back if the context agrees.
 */
#include "ipc/networking/udp/broadcasts/UDPBroadcastServer.hpp"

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
    // The order matters: the first test arms the next receive and ensures that aResult holds a
    // datagram, AcceptDatagram reports the sender, and only a matching request reaches
    // ShouldAnswer, which records its time.
    if (!UDPBroadcastSocket::ContinueReceiving(aResult, [this] { Receive(); }) ||
        !mContext.AcceptDatagram(aSender, *aResult, mContext.GetRequest()) || !mContext.ShouldAnswer(aSender)) {
        return;
    }
    // The answer goes back to the port the request came from: the asker's client port.
    const auto& response = mContext.GetResponse();
    mSocket.SendToAsync(bytes(response.begin(), response.end()), {std::move(aSender)});
}

} // namespace IPC::Networking::UDP::Broadcasts
