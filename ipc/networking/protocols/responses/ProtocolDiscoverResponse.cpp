/*
 * Announces this machine to a peer and records what a peer announces about itself. Sending gives
 * one message, then EOS; receiving updates the peer manager and acknowledges.
 */
#include "ipc/networking/protocols/responses/ProtocolDiscoverResponse.hpp"

#include "ipc/networking/managers/ManagerCore.hpp"

namespace IPC::Networking::Protocols::Responses {

using Messages::Message;

ProtocolDiscoverResponse::ProtocolDiscoverResponse(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::RESPONSE, Packets::TypeMessage::DISCOVER) {}

Message ProtocolDiscoverResponse::GetNextMessage(Message& aMessage) {
    if (aMessage.IsFinished()) {
        return MakeEos();
    }
    aMessage.SetFinished(true);
    // A request only triggers the answer, which is built from this machine's own peer entry. A
    // response passed in is already the message to send.
    if (aMessage.GetType() == Packets::TypeMessage::REQUEST) {
        return Message(new Messages::MessageDiscoverResponse(mManagerCore.GetManagerPeers().GetPeerSelf()));
    }
    return aMessage;
}

Message ProtocolDiscoverResponse::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    mManagerCore.GetManagerPeers().AddOrUpdatePeer(aMessage.As<Messages::MessageDiscoverResponse>().GetContent());
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Responses
