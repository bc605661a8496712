#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/messages/contents/ContentFileRequest.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers {
class ManagerPeers;
} // namespace IPC::Networking::Managers

namespace IPC::Utilities::Files {
class FileHandle;
} // namespace IPC::Utilities::Files

namespace IPC::Networking::Managers::Files {

// One end of one transfer: the request as it stands, the generation that tells it from an earlier or a later request
// of the same GUID, the other end's address and the file kept open for it; and its end, raised once.
//
// The request and the file change only under the lock of the table that holds the transfer (see
// ManagerFilesTransfer); the end needs no lock: whichever End comes first decides, and every later one is a no-op.
class Transfer {
public:
    using ContentFileRequest = Messages::Contents::ContentFileRequest;

    Transfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers, Models::ProgressType aType,
             ContentFileRequest aRequest, std::uint64_t aGeneration, std::string aAddress);

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Utilities::GUID GetGuid() const { return mRequest.GetGuid(); }
    std::uint64_t GetGeneration() const { return mGeneration; }
    const std::string& GetAddress() const { return mAddress; }
    const ContentFileRequest& GetRequest() const { return mRequest; }
    const std::shared_ptr<Utilities::Files::FileHandle>& GetFile() const { return mFile; }
    void SetFile(std::shared_ptr<Utilities::Files::FileHandle> aFile) { mFile = std::move(aFile); }

    // Ends the transfer with aReason, naming the peer at aIp (the other end may speak from another address of its
    // device), unless it ended before: true when this call ended it. Raised with no lock held.
    bool End(Models::TransferEndReason aReason, Models::Verification aVerification, std::string aMessage,
             const std::string& aIp);
    // The same, unverified, naming the peer at the transfer's address.
    bool End(Models::TransferEndReason aReason, std::string aMessage = {});
    // Ends it without a word: a new request of the same GUID took its place, and ends for both.
    void Retire() { mEnded.store(true); }
    bool HasEnded() const { return mEnded.load(); }

    // Raises aEnd as OnTransferEnd, naming the peer at aIp, with the error's name when aEnd carries none.
    static void Raise(IContextHandler& aContextHandler, const ManagerPeers& aManagerPeers, const std::string& aIp,
                      Models::TransferEnd aEnd);
    // The error's name an end carries when its raiser named none.
    static std::string EndCode(const Models::TransferEnd& aEnd);

protected:
    ContentFileRequest mRequest;

private:
    IContextHandler& mContextHandler;
    ManagerPeers& mManagerPeers;
    Models::ProgressType mType;
    std::uint64_t mGeneration;
    std::string mAddress;
    std::shared_ptr<Utilities::Files::FileHandle> mFile;
    std::atomic<bool> mEnded{false};
};

} // namespace IPC::Networking::Managers::Files
