#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <vector>

#include "ipc/networking/managers/files/ManagerFilesTransferLocal.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking {
class Configuration;
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers {
class ManagerCore;
class ManagerPeers;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::Managers::Files {

// One chunk read for sending, with the request as it stands after it.
struct FileChunk {
    Messages::Contents::ContentFileRequest mRequest;
    std::vector<std::uint8_t> mData;
};

// The open file requests of this machine by GUID, on either end of a transfer: reads a chunk on the sending end,
// appends it on the receiving end, and copies a file that is requested from this machine itself.
//
// Only files this machine has announced are served: a request is accepted on the sending end only for the GUID
// of one of its announcements and with that announcement's path.
class ManagerFilesTransfer {
public:
    using ContentFileInfo = Messages::Contents::ContentFileInfo;
    using ContentFileRequest = Messages::Contents::ContentFileRequest;
    using Message = Messages::Message;

    ManagerFilesTransfer(const Configuration& aConfiguration, ManagerCore& aManagerCore,
                         IContextHandler& aContextHandler, ManagerPeers& aManagerPeers);
    ~ManagerFilesTransfer();

    ManagerFilesTransfer(const ManagerFilesTransfer&) = delete;
    ManagerFilesTransfer& operator=(const ManagerFilesTransfer&) = delete;

    // Records a file announcement that this machine sends, so that requests for it may be served.
    void AddAnnouncement(const ContentFileInfo& aFileInfo);

    // Registers the transfer, replacing one with the same GUID. On the sending end a request that does not
    // match an announcement is not registered, so its first chunk finds no request.
    void AddRequest(const Messages::MessageFileRequest& aRequest);

    // Copies the requested file within this machine; progress and failures arrive as events.
    void AddLocal(const Messages::MessageFileRequest& aRequest);

    // The next chunk on the sending end, or the error message that ends the transfer.
    std::expected<FileChunk, Message> ReadChunk(const Utilities::GUID& aGuid);

    // Appends a received chunk on the receiving end; the request as it stands after it, or the error message.
    std::expected<ContentFileRequest, Message> WriteChunk(const Messages::MessageFileData& aData);

    void CancelFileTransfer(const Utilities::GUID& aGuid);

private:
    // The announced path of aGuid matches aPath.
    bool IsAnnounced(const Utilities::GUID& aGuid, const std::filesystem::path& aPath) const;
    // Stores the advanced request unless the entry was cancelled or replaced meanwhile; an entry that has
    // reached its size leaves the registry.
    void StoreProgress(const ContentFileRequest& aBefore, const ContentFileRequest& aAfter, bool aComplete);
    void Erase(const Utilities::GUID& aGuid);

    IContextHandler& mContextHandler;
    ManagerFilesChunks mManagerFilesChunks;
    ManagerFilesTransferLocal mManagerFilesTransferLocal;
    ManagerPeers& mManagerPeers;
    mutable std::shared_mutex mMutexRequests;
    std::map<Utilities::GUID, ContentFileRequest> mRequests;
    mutable std::shared_mutex mMutexAnnouncements;
    std::map<Utilities::GUID, std::filesystem::path> mAnnouncements;
};

} // namespace IPC::Networking::Managers::Files
