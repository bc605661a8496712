/*
 * Moves a file's content between two peers, one chunk per message. The sender is called repeatedly
 * with the same file request and returns a chunk each time, until the whole file is covered and
 * the next call gives EOS. The receiver writes the chunk, reports progress and acknowledges. The
 * transfer manager hands failures over as ready messages, which only need the peer's address
 * before they are returned.
 */
#include "ipc/networking/protocols/responses/ProtocolFileData.hpp"

#include "ipc/models/Progress.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Protocols::Responses {

using Messages::Message;
using Packets::TypeMessage;

namespace {

double Percentage(double aCurrent, double aTotal) {
    // Doubles keep the fraction: 50 of 200 gives 0.25, then 25.0, where integer division would
    // give 0.
    return aCurrent / aTotal * 100.0;
}

} // namespace

ProtocolFileData::ProtocolFileData(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, TypeMessage::RESPONSE_FILE_DATA) {}

Message ProtocolFileData::GetNextMessage(Message& aMessage) {
    if (aMessage.GetType() != TypeMessage::REQUEST || aMessage.GetTypeRequest() != TypeMessage::FILE) {
        throw Utilities::Exception(
            "ProtocolFileData::GetNextMessage is used only for responding to MessageFileRequests!");
    }
    if (aMessage.IsFinished()) {
        return MakeEos();
    }
    // The GUID selects the transfer. The offset used below comes from the request returned with
    // the chunk, not from aMessage.
    auto chunk = mManagerCore.GetManagerFilesTransfer().ReadChunk(aMessage.GetGUID());
    if (!chunk) {
        Message error = std::move(chunk.error());
        error.SetIP(aMessage.GetIP());
        return error;
    }
    const auto& request = chunk->mRequest;
    // On this end the size is the file's, asked of the file system each time: ask once.
    const auto total = request.GetSize();
    // Reaching the end only marks the request: with a size of 250 and an offset of 250, this call
    // still returns its data and the next one gives EOS.
    if (request.GetOffset() == total) {
        aMessage.SetFinished(true);
    }
    const auto offset = static_cast<double>(request.GetOffset());
    const auto size = static_cast<double>(total);
    mContextHandler.OnSendProgressFile(
        GetPeer(aMessage),
        Models::Progress(Models::Progress::Type::SEND, offset, size, Percentage(offset, size), request.GetGuid()));
    // Only mData is moved from; request refers into the same chunk, and its GUID is still read
    // here.
    return Message(new Messages::MessageFileData(std::move(chunk->mData), request.GetGuid()));
}

Message ProtocolFileData::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    // Checked before the chunk is written: nothing of a stranger's data reaches the disk.
    if (auto refused = mManagerCore.GetManagerFilesTransfer().RefuseStranger(aMessage.GetGUID(), aMessage.GetIP())) {
        refused->SetIP(aMessage.GetIP());
        return std::move(*refused);
    }
    auto written = mManagerCore.GetManagerFilesTransfer().WriteChunk(aMessage.As<Messages::MessageFileData>());
    if (!written) {
        Message error = std::move(written.error());
        error.SetIP(aMessage.GetIP());
        return error;
    }
    const auto offset = static_cast<double>(written->GetOffset());
    const auto size = static_cast<double>(written->GetSize());
    mContextHandler.OnReceiveProgressFile(
        GetPeer(aMessage),
        Models::Progress(Models::Progress::Type::RECEIVE, offset, size, Percentage(offset, size), written->GetGuid()));
    // Runs after each chunk that was written, and before the acknowledgement is returned.
    mManagerCore.GetManagerFilesTransfer().FinishReceiving(aMessage.GetIP(), *written);
    return MakeAck();
}

} // namespace IPC::Networking::Protocols::Responses
