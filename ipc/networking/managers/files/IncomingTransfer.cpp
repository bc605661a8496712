#include "ipc/networking/managers/files/IncomingTransfer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "ipc/utilities/files/FileHandle.hpp"
#include "ipc/utilities/files/IncrementalChecksum.hpp"

namespace IPC::Networking::Managers::Files {

namespace {

// A request made again and again is revoked each time; the streams of long ago are gone anyway.
constexpr std::size_t MaxRevoked = 16;

} // namespace

IncomingTransfer::IncomingTransfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers,
                                   ContentFileRequest aRequest, std::uint64_t aGeneration, std::string aAddress,
                                   std::shared_ptr<Utilities::Files::IncrementalChecksum> aChecksum)
    : Transfer(aContextHandler, aManagerPeers, Models::ProgressType::RECEIVE, std::move(aRequest), aGeneration,
               std::move(aAddress)),
      mChecksum(std::move(aChecksum)) {}

void IncomingTransfer::Replace(const IncomingTransfer& aEarlier) {
    mRevoked = aEarlier.mRevoked;
    if (aEarlier.mStream != 0) {
        mRevoked.push_back(aEarlier.mStream);
    }
    if (mRevoked.size() > MaxRevoked) {
        mRevoked.erase(mRevoked.begin());
    }
}

IncomingTransfer::Binding IncomingTransfer::Bind(StreamBinding& aBinding) {
    if (aBinding.mGuid) {
        if (*aBinding.mGuid != GetGuid()) {
            return Binding::OTHER_CONNECTION;
        }
        return aBinding.mGeneration == GetGeneration() ? Binding::ACCEPTED : Binding::REVOKED;
    }
    if (std::ranges::find(mRevoked, aBinding.mStream) != mRevoked.end()) {
        return Binding::REVOKED;
    }
    if (mStream != 0 && mStream != aBinding.mStream) {
        return Binding::OTHER_CONNECTION;
    }
    mStream = aBinding.mStream;
    aBinding.mGuid = GetGuid();
    aBinding.mGeneration = GetGeneration();
    aBinding.mNextOffset = mRequest.GetOffset();
    return Binding::ACCEPTED;
}

bool IncomingTransfer::IsAnsweredBy(const StreamBinding& aBinding) const {
    // A stream that answered an earlier request of the same GUID has no say over this one.
    if (aBinding.mGuid) {
        return aBinding.mGeneration == GetGeneration();
    }
    return mStream == 0 || mStream == aBinding.mStream;
}

std::expected<std::shared_ptr<Utilities::Files::FileHandle>, std::error_code> IncomingTransfer::OpenFile() {
    if (GetFile()) {
        return GetFile();
    }
    // No O_TRUNC: the bytes already there are the start of the file, and the request resumes after them.
    // No link is followed: what arrives goes into the file that was asked for, never where a link planted
    // at its name points.
    auto opened = Utilities::Files::FileHandle::Open(mRequest.GetPathReceiver(), O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    SetFile(std::move(*opened));
    return GetFile();
}

} // namespace IPC::Networking::Managers::Files
