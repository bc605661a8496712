/*
 * Passes status changes between peers and raises them as events on both sides. The sender raises
 * its event in the same step that sends the status, so its second step only returns EOS. Statuses
 * that signal the end of a transfer go to the transfer manager and raise no event here.
 */
#include "ipc/networking/protocols/raws/ProtocolStatus.hpp"

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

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
    const auto& status = aMessage.As<Messages::MessageStatus>().GetContent();
    // The sender sees its own status change at once; the end of a transfer it signals was raised already.
    if (!mManagerCore.GetManagerFilesTransfer().IsOwnEndSignal(status)) {
        mContextHandler.OnChangeMessageStatus(GetPeerOrAddress(aMessage), status);
    }
    return aMessage;
}

Message ProtocolStatus::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    const auto& status = aMessage.As<Messages::MessageStatus>().GetContent();
    const auto peer = GetPeer(aMessage);
    // A true result means the transfer manager took the status, so no event follows. No delivery
    // is reported either: that report is itself a status, and answering each with another would
    // never end.
    if (!mManagerCore.GetManagerFilesTransfer().TakeEndSignal(aMessage.GetIP(), status)) {
        mContextHandler.OnChangeMessageStatus(peer, status);
    }
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Raws
