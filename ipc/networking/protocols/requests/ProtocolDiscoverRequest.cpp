/*
 * Receives a peer's discover request: the base class produces the reply, and the peer manager is
 * then told which address asked.
 */
#include "ipc/networking/protocols/requests/ProtocolDiscoverRequest.hpp"

#include "ipc/networking/managers/ManagerCore.hpp"

namespace IPC::Networking::Protocols::Requests {

ProtocolDiscoverRequest::ProtocolDiscoverRequest(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::REQUEST, Packets::TypeMessage::DISCOVER) {}

Messages::Message ProtocolDiscoverRequest::HandleMessage(Messages::Message& aMessage) {
    // The base runs first: if it throws, the peer manager hears nothing of the message.
    auto answer = IProtocol::HandleMessage(aMessage);
    mManagerCore.GetManagerPeers().AskedByPeer(aMessage.GetIP());
    return answer;
}

} // namespace IPC::Networking::Protocols::Requests
