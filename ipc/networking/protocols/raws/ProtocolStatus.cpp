#include "ipc/networking/protocols/raws/ProtocolStatus.hpp"

#include "ipc/networking/IContextHandler.hpp"

namespace IPC::Networking::Protocols::Raws {

using Messages::Message;

ProtocolStatus::ProtocolStatus(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::STATUS) {}

Message ProtocolStatus::GetNextMessage(Message& aMessage) {
    CheckMessage(aMessage);
    if (aMessage.IsFinished()) {
        return MakeEos();
    }
    aMessage.SetFinished(true);
    // The sender sees its own status change at once.
    mContextHandler.OnChangeMessageStatus(GetPeerOrAddress(aMessage),
                                          aMessage.As<Messages::MessageStatus>().GetContent());
    return aMessage;
}

Message ProtocolStatus::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    mContextHandler.OnChangeMessageStatus(GetPeer(aMessage), aMessage.As<Messages::MessageStatus>().GetContent());
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Raws
