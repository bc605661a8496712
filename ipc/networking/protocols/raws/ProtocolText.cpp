/*
 * Conducts a text message on both sides: the sender sends it, then on the second step raises the
 * sent event and marks it SENT, while the receiver raises its event, reports delivery and
 * acknowledges.
 */
#include "ipc/networking/protocols/raws/ProtocolText.hpp"

#include "ipc/networking/IContextHandler.hpp"

namespace IPC::Networking::Protocols::Raws {

using Messages::Message;

ProtocolText::ProtocolText(Managers::ManagerCore& aManagerCore) : IProtocol(aManagerCore, Packets::TypeMessage::TEXT) {}

Message ProtocolText::GetNextMessage(Message& aMessage) {
    CheckMessage(aMessage);
    if (!aMessage.IsFinished()) {
        aMessage.SetFinished(true);
        MarkSending(aMessage);
        return aMessage;
    }
    // Asked again after the peer acknowledged: the text has arrived.
    mContextHandler.OnSendText(GetPeerOrAddress(aMessage), aMessage.As<Messages::MessageText>().GetContent());
    MarkSent(aMessage);
    return MakeEos();
}

Message ProtocolText::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    // GetPeer throws for an unknown address before the event is raised, so such a text is neither
    // shown nor reported as delivered.
    mContextHandler.OnReceiveText(GetPeer(aMessage), aMessage.As<Messages::MessageText>().GetContent());
    ReportDelivered(aMessage);
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Raws
