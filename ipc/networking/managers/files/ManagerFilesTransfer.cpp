#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers::Files {

using Messages::Contents::ContentError;
using Direction = Messages::Contents::ContentFileRequest::Direction;

namespace {

std::unexpected<Messages::Message> Fail(const std::string& aText) {
    return std::unexpected(Messages::Message(new Messages::MessageError(ContentError(aText))));
}

std::unexpected<Messages::Message> FailMissing(const Utilities::GUID& aGuid) {
    return Fail(fmt::format("The file request with GUID '{}' doesn't exist!", aGuid));
}

} // namespace

ManagerFilesTransfer::ManagerFilesTransfer(const Configuration& aConfiguration, ManagerCore& aManagerCore,
                                           IContextHandler& aContextHandler, ManagerPeers& aManagerPeers)
    : mContextHandler(aContextHandler), mManagerFilesChunks(aConfiguration),
      mManagerFilesTransferLocal(aManagerCore, mManagerFilesChunks), mManagerPeers(aManagerPeers) {}

ManagerFilesTransfer::~ManagerFilesTransfer() = default;

void ManagerFilesTransfer::AddAnnouncement(const ContentFileInfo& aFileInfo) {
    std::unique_lock lock(mMutexAnnouncements);
    mAnnouncements.insert_or_assign(aFileInfo.GetGuid(), aFileInfo.GetPath());
}

void ManagerFilesTransfer::AddRequest(const Messages::MessageFileRequest& aRequest) {
    const auto& request = aRequest.GetContent();
    // A request that arrived from the network names a path on this machine: it is served only as announced.
    if (request.GetDirection() == Direction::SENDER && !IsAnnounced(request.GetGuid(), request.GetPathSender())) {
        IPC_LOG("The file request with GUID '{}' from '{}' was refused: this machine announced no such file",
                request.GetGuid(), aRequest.GetIP());
        return;
    }
    std::unique_lock lock(mMutexRequests);
    mRequests.insert_or_assign(request.GetGuid(), request);
}

void ManagerFilesTransfer::AddLocal(const Messages::MessageFileRequest& aRequest) {
    auto onComplete = [this](const std::error_code& aError) {
        if (aError) {
            mContextHandler.OnError(ContentError(aError.message()));
        }
    };
    auto onProgress = [this, ip = aRequest.GetIP()](const Models::Progress& aProgress) {
        // Any of this machine's addresses may have been asked; those outside the peer table are the local peer.
        const auto peer = mManagerPeers.ContainsPeer(ip) ? mManagerPeers.GetPeer(ip) : mManagerPeers.GetPeerSelf();
        mContextHandler.OnReceiveProgressFile(peer, aProgress);
    };
    const auto& request = aRequest.GetContent();
    mManagerFilesTransferLocal.TransferAsync(request.GetGuid(), request.GetPathSender(), request.GetPathReceiver(),
                                             std::move(onComplete), std::move(onProgress));
}

std::expected<FileChunk, Messages::Message> ManagerFilesTransfer::ReadChunk(const Utilities::GUID& aGuid) {
    ContentFileRequest request;
    {
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(aGuid);
        if (found == mRequests.end()) {
            return FailMissing(aGuid);
        }
        request = found->second;
    }
    // Only the sending end of an announced file has anything to read; a receiving entry names a path on the
    // other machine, which must never be read here.
    if (request.GetDirection() != Direction::SENDER || !IsAnnounced(aGuid, request.GetPathSender())) {
        return FailMissing(aGuid);
    }

    const auto& path = request.GetPathSender();
    std::error_code statusError;
    if (!std::filesystem::exists(std::filesystem::status(path, statusError))) {
        return Fail(fmt::format("The file path '{}' doesn't exist on disk!", path.native()));
    }
    const auto size = request.GetSize();
    const auto offset = request.GetOffset();
    if (offset == size) {
        Erase(aGuid);
        return Fail(fmt::format("The file '{}' has been already transferred!", path.native()));
    }
    if (offset > size) {
        Erase(aGuid);
        return Fail(fmt::format("The requested offset {} is beyond the end of the file '{}'!", offset, path.native()));
    }

    const auto length = std::min(size - offset, mManagerFilesChunks.GetChunkSize(aGuid));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Fail(fmt::format("Could not open the file '{}' for reading!", path.native()));
    }
    std::vector<std::uint8_t> bytes(length);
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // A file that shrank since its size was asked would otherwise send zeros in place of its bytes.
    if (!in || static_cast<std::uint64_t>(in.gcount()) != length) {
        return Fail(fmt::format("Could not read the file '{}'!", path.native()));
    }

    const auto before = request;
    request.SetOffset(offset + length);
    StoreProgress(before, request, request.GetOffset() == request.GetSize());
    return FileChunk{request, std::move(bytes)};
}

std::expected<Messages::Contents::ContentFileRequest, Messages::Message>
ManagerFilesTransfer::WriteChunk(const Messages::MessageFileData& aData) {
    const auto& guid = aData.GetGUID();
    ContentFileRequest request;
    {
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(guid);
        if (found == mRequests.end()) {
            return FailMissing(guid);
        }
        request = found->second;
    }
    const auto size = request.GetSize();
    const auto offset = request.GetOffset();
    if (offset == size) {
        Erase(guid);
        return Fail(fmt::format("The file '{}' has been already transferred!", request.GetPathReceiver().native()));
    }
    const auto& bytes = aData.GetBytes();
    if (offset > size || bytes.size() > size - offset) {
        return Fail(fmt::format("The chunk of {} bytes would take the file '{}' beyond its announced size of {} bytes!",
                                bytes.size(), request.GetPathReceiver().native(), size));
    }

    const auto& path = request.GetPathReceiver();
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        return Fail(fmt::format("Could not open the file '{}' for writing!", path.native()));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Counting bytes that never reached the disk would put every later chunk at the wrong place.
    if (!out) {
        return Fail(fmt::format("Could not write the file '{}'!", path.native()));
    }

    const auto before = request;
    request.SetOffset(offset + bytes.size());
    StoreProgress(before, request, request.GetOffset() == size);
    return request;
}

void ManagerFilesTransfer::CancelFileTransfer(const Utilities::GUID& aGuid) {
    Erase(aGuid);
}

bool ManagerFilesTransfer::IsAnnounced(const Utilities::GUID& aGuid, const std::filesystem::path& aPath) const {
    std::shared_lock lock(mMutexAnnouncements);
    const auto found = mAnnouncements.find(aGuid);
    // Compared as text: a path that only resolves to the announced file is not the announced path.
    return found != mAnnouncements.end() && found->second.native() == aPath.native();
}

void ManagerFilesTransfer::StoreProgress(const ContentFileRequest& aBefore, const ContentFileRequest& aAfter,
                                         bool aComplete) {
    std::unique_lock lock(mMutexRequests);
    const auto found = mRequests.find(aAfter.GetGuid());
    if (found == mRequests.end() || found->second.GetOffset() != aBefore.GetOffset()) {
        return;
    }
    if (aComplete) {
        mRequests.erase(found);
    } else {
        found->second.SetOffset(aAfter.GetOffset());
    }
}

void ManagerFilesTransfer::Erase(const Utilities::GUID& aGuid) {
    std::unique_lock lock(mMutexRequests);
    mRequests.erase(aGuid);
}

} // namespace IPC::Networking::Managers::Files
