/*
 * Carries a request for a file on either end of a connection. The sender emits the request once,
 * then EOS, or has the file copied locally when the address is its own. The receiver records the
 * request and acknowledges it.
 */
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

namespace IPC::Networking::Protocols::Requests {

using Messages::Message;

ProtocolFileRequest::ProtocolFileRequest(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::REQUEST, Packets::TypeMessage::FILE) {}

Message ProtocolFileRequest::GetNextMessage(Message& aMessage) {
    CheckMessage(aMessage);
    if (aMessage.IsFinished()) {
        return MakeEos();
    }
    // Set before both returns below, so a second call with this message gives EOS.
    aMessage.SetFinished(true);
    const auto& request = aMessage.As<Messages::MessageFileRequest>();
    if (mManagerCore.GetIPFinder().IsOwnAddress(aMessage.GetIP())) {
        // The file is on this very machine: copy it locally, send nothing.
        mManagerCore.GetManagerFilesTransfer().AddLocal(request);
        return MakeEos();
    }
    // Recorded before the message is handed back, so the transfer is known here before the request
    // can leave.
    mManagerCore.GetManagerFilesTransfer().AddRequest(request);
    return aMessage;
}

Message ProtocolFileRequest::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    mManagerCore.GetManagerFilesTransfer().AddRequest(aMessage.As<Messages::MessageFileRequest>());
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Requests
