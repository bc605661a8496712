/*
 * Conducts the announcement of a file on both sides. The sender's first step marks it SENDING and
 * sends it; the second raises the sent event, marks it SENT and ends with EOS. The receiver
 * records the offer, raises its event, reports delivery and acknowledges.
 */
#include "ipc/networking/protocols/raws/ProtocolFileInfo.hpp"

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

namespace IPC::Networking::Protocols::Raws {

using Messages::Message;

ProtocolFileInfo::ProtocolFileInfo(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::FILE_INFO) {}

Message ProtocolFileInfo::GetNextMessage(Message& aMessage) {
    CheckMessage(aMessage);
    if (!aMessage.IsFinished()) {
        aMessage.SetFinished(true);
        MarkSending(aMessage);
        return aMessage;
    }
    mContextHandler.OnSendFileInfo(GetPeerOrAddress(aMessage), aMessage.As<Messages::MessageFileInfo>().GetContent());
    MarkSent(aMessage);
    return MakeEos();
}

Message ProtocolFileInfo::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    const auto& fileInfo = aMessage.As<Messages::MessageFileInfo>().GetContent();
    // Looked up before anything is recorded: for an unknown address this throws, so no offer is
    // stored, no event raised and no delivery reported.
    const auto peer = GetPeer(aMessage);
    // Only its sender may withdraw it.
    mManagerCore.GetManagerFilesTransfer().AddReceivedOffer(fileInfo, aMessage.GetIP());
    mContextHandler.OnReceiveFileInfo(peer, fileInfo);
    ReportDelivered(aMessage);
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Raws
