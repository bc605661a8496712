#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ipc/models/ErrorCode.hpp"
#include "ipc/models/Progress.hpp"
#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/utilities/files/FileChecksum.hpp"
#include "ipc/utilities/files/FileHandle.hpp"
#include "ipc/utilities/files/IncrementalChecksum.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/times/Timer.hpp"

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

std::unexpected<Messages::Message> FailNotFrom(const Utilities::GUID& aGuid, const std::string& aIp) {
    return Fail(fmt::format("The file request with GUID '{}' was not sent to '{}'!", aGuid, aIp));
}

std::unexpected<Messages::Message> FailOtherConnection(const Utilities::GUID& aGuid) {
    return Fail(fmt::format("The file request with GUID '{}' is answered on another connection!", aGuid));
}

std::unexpected<Messages::Message> FailRevoked(const Utilities::GUID& aGuid) {
    return Fail(fmt::format(
        "The file request with GUID '{}' was made again: data for the earlier request is no longer taken!", aGuid));
}

std::unexpected<Messages::Message> FailTransferred(const std::filesystem::path& aPath) {
    return Fail(fmt::format("The file '{}' has been already transferred!", aPath.native()));
}

// A request made again and again is revoked each time; the streams of long ago are gone anyway.
constexpr std::size_t MaxRevoked = 16;

// Offers received and transfers ended by a decision that are remembered; the oldest go first.
constexpr std::size_t MaxRemembered = 4096;

using Models::TransferEnd;
using Models::TransferEndReason;
using Models::Verification;
using Status = Messages::Contents::ContentStatus;

} // namespace

ManagerFilesTransfer::ManagerFilesTransfer(const Configuration& aConfiguration, ManagerCore& aManagerCore,
                                           IContextHandler& aContextHandler, ManagerPeers& aManagerPeers)
    : mManagerCore(aManagerCore), mContextHandler(aContextHandler), mManagerFilesChunks(aConfiguration),
      mManagerFilesTransferLocal(aManagerCore, mManagerFilesChunks, mFileWorkers), mManagerPeers(aManagerPeers) {}

ManagerFilesTransfer::~ManagerFilesTransfer() {
    mFileWorkers.Join();
}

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
    // Asked for again: whatever ended it before is over.
    Reopen(request.GetGuid());
    auto checksum = request.GetDirection() == Direction::RECEIVER ? ChecksumFor(request) : nullptr;
    std::unique_lock lock(mMutexRequests);
    Entry entry{request, ++mGenerations, aRequest.GetIP(), 0, {}, {}, std::move(checksum)};
    if (request.GetDirection() == Direction::RECEIVER) {
        // The connection that answered the request this one replaces must not go on writing into the file.
        const auto found = mRequests.find(request.GetGuid());
        if (found != mRequests.end()) {
            entry.mRevoked = std::move(found->second.mRevoked);
            if (found->second.mStream != 0) {
                entry.mRevoked.push_back(found->second.mStream);
            }
            if (entry.mRevoked.size() > MaxRevoked) {
                entry.mRevoked.erase(entry.mRevoked.begin());
            }
        }
    }
    mRequests.insert_or_assign(request.GetGuid(), std::move(entry));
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
    auto transfer = StartSending(aGuid);
    if (!transfer) {
        return std::unexpected(std::move(transfer.error()));
    }
    const auto offset = transfer->mOffset;
    const auto length = NextChunk(*transfer, offset);
    if (!length) {
        return std::unexpected(std::move(length.error()));
    }
    std::vector<std::uint8_t> bytes(*length);
    const auto read = transfer->mFile->ReadAt(offset, bytes);
    // A file that shrank since its size was asked would otherwise send zeros in place of its bytes.
    if (!read || *read != *length) {
        return Fail(fmt::format("Could not read the file '{}'!", transfer->mFile->GetPath().native()));
    }
    Acknowledged(*transfer, offset + *length);
    auto request = transfer->mRequest;
    request.SetOffset(offset + *length);
    return FileChunk{std::move(request), std::move(bytes)};
}

std::expected<Messages::Contents::ContentFileRequest, Messages::Message>
ManagerFilesTransfer::WriteChunk(const Messages::MessageFileData& aData) {
    StreamBinding binding(DirectStream);
    const auto& bytes = aData.GetBytes();
    const auto chunk = BeginChunk(binding, aData.GetGUID(), bytes.size(), aData.GetIP());
    if (!chunk) {
        return std::unexpected(chunk.error());
    }
    std::size_t written = 0;
    if (const auto error = chunk->mFile->WriteAt(chunk->mOffset, bytes, written)) {
        return std::unexpected(WriteFailed(*chunk, error));
    }
    if (chunk->mChecksum) {
        chunk->mChecksum->Feed(chunk->mOffset, bytes);
    }
    return EndChunk(*chunk);
}

void ManagerFilesTransfer::CancelFileTransfer(const Utilities::GUID& aGuid) {
    Erase(aGuid);
}

std::expected<SendingTransfer, Messages::Message> ManagerFilesTransfer::StartSending(const Utilities::GUID& aGuid) {
    ContentFileRequest request;
    SendingTransfer transfer;
    {
        std::shared_lock lock(mMutexRequests);
        const auto found = mRequests.find(aGuid);
        if (found == mRequests.end()) {
            return FailMissingOrClosed(aGuid);
        }
        request = found->second.mRequest;
        transfer.mAddress = found->second.mAddress;
        transfer.mGeneration = found->second.mGeneration;
        transfer.mFile = found->second.mFile;
    }
    // Only the sending end of an announced file has anything to read; a receiving entry names a path on the
    // other machine, which must never be read here.
    if (request.GetDirection() != Direction::SENDER || !IsAnnounced(aGuid, request.GetPathSender())) {
        return FailMissingOrClosed(aGuid);
    }

    const auto& path = request.GetPathSender();
    std::error_code statusError;
    if (!std::filesystem::exists(std::filesystem::status(path, statusError))) {
        return Fail(fmt::format("The file path '{}' doesn't exist on disk!", path.native()));
    }
    const auto size = request.GetSize();
    const auto offset = request.GetOffset();
    const auto erase = [&] {
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(aGuid);
        if (found != mRequests.end() && found->second.mGeneration == transfer.mGeneration) {
            mRequests.erase(found);
        }
    };
    if (offset == size) {
        erase();
        return FailTransferred(path);
    }
    if (offset > size) {
        erase();
        return Fail(fmt::format("The requested offset {} is beyond the end of the file '{}'!", offset, path.native()));
    }
    if (!transfer.mFile) {
        auto opened = Utilities::Files::FileHandle::Open(path, O_RDONLY);
        if (!opened) {
            return Fail(fmt::format("Could not open the file '{}' for reading!", path.native()));
        }
        transfer.mFile = std::move(*opened);
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(aGuid);
        if (found != mRequests.end() && found->second.mGeneration == transfer.mGeneration) {
            found->second.mFile = transfer.mFile;
        }
    }
    transfer.mGuid = aGuid;
    transfer.mOffset = offset;
    transfer.mSize = size;
    transfer.mRequest = std::move(request);
    return transfer;
}

std::expected<std::uint64_t, Messages::Message> ManagerFilesTransfer::NextChunk(const SendingTransfer& aTransfer,
                                                                                std::uint64_t aOffset) {
    {
        std::shared_lock lock(mMutexRequests);
        const auto found = mRequests.find(aTransfer.mGuid);
        if (found == mRequests.end() || found->second.mGeneration != aTransfer.mGeneration) {
            return FailMissingOrClosed(aTransfer.mGuid);
        }
    }
    const auto length = std::min(aTransfer.mSize - std::min(aOffset, aTransfer.mSize),
                                 mManagerFilesChunks.GetChunkSize(aTransfer.mGuid));
    // A file that shrank since it was opened would otherwise send zeros, or stop in the middle of a chunk whose
    // length is already on the wire.
    const auto now = aTransfer.mFile->Size();
    if (!now || *now < aOffset + length) {
        return Fail(fmt::format("Could not read the file '{}'!", aTransfer.mFile->GetPath().native()));
    }
    return length;
}

bool ManagerFilesTransfer::Acknowledged(const SendingTransfer& aTransfer, std::uint64_t aOffset) {
    const bool tells = aOffset >= aTransfer.mSize && TellsVerdict(aTransfer.mAddress);
    std::unique_lock lock(mMutexRequests);
    const auto found = mRequests.find(aTransfer.mGuid);
    if (found == mRequests.end() || found->second.mGeneration != aTransfer.mGeneration) {
        return false;
    }
    if (aOffset < aTransfer.mSize) {
        found->second.mRequest.SetOffset(aOffset);
        return true;
    }
    mRequests.erase(found);
    // Under the lock of the erase, so that a verdict arriving meanwhile finds either the running request (and is
    // kept for this) or the wait.
    std::optional<bool> agreed;
    if (tells) {
        const auto early = mVerdicts.find(aTransfer.mGuid);
        if (early != mVerdicts.end() && early->second.mGeneration == aTransfer.mGeneration) {
            agreed = early->second.mAgreed;
            mVerdicts.erase(early);
        } else {
            mVerdicts.insert_or_assign(aTransfer.mGuid, Verdict{aTransfer.mGeneration, aTransfer.mAddress,
                                                                aTransfer.mRequest.GetPathSender(), std::nullopt});
        }
    }
    lock.unlock();
    Completed(aTransfer, tells, agreed);
    return true;
}

std::chrono::milliseconds ManagerFilesTransfer::VerdictWait(std::uint64_t aSize) {
    // The receiver may have to read the whole file back to check it (a resume after its restart).
    constexpr std::uint64_t ReadRate = 64ULL * 1024 * 1024;
    return std::chrono::seconds(10) + std::chrono::milliseconds(aSize * 1000 / ReadRate);
}

void ManagerFilesTransfer::Completed(const SendingTransfer& aTransfer, bool aTells,
                                     const std::optional<bool>& aAgreed) {
    const auto& guid = aTransfer.mGuid;
    if (!aTells) {
        RaiseEnd(aTransfer.mAddress, TransferEnd{guid, Models::ProgressType::SEND, TransferEndReason::COMPLETE,
                                                 Verification::UNVERIFIED, {}});
        return;
    }
    if (aAgreed) {
        RaiseVerdict(guid, Verdict{aTransfer.mGeneration, aTransfer.mAddress, aTransfer.mRequest.GetPathSender(), {}},
                     *aAgreed);
        return;
    }
    Utilities::Times::Timer::Schedule(
        mManagerCore, VerdictWait(aTransfer.mSize), [this, guid, generation = aTransfer.mGeneration] {
            std::string address;
            {
                std::unique_lock lock(mMutexRequests);
                const auto found = mVerdicts.find(guid);
                if (found == mVerdicts.end() || found->second.mGeneration != generation) {
                    return;
                }
                address = std::move(found->second.mAddress);
                mVerdicts.erase(found);
            }
            IPC_LOG("The receiver at '{}' did not tell whether the file of GUID '{}' met its checksum", address, guid);
            RaiseEnd(address, TransferEnd{guid, Models::ProgressType::SEND, TransferEndReason::COMPLETE,
                                          Verification::UNVERIFIED, {}});
        });
}

bool ManagerFilesTransfer::TellsVerdict(const std::string& aIp) const {
    return mManagerCore.GetManagerSecurity().GetPeerSecurity(aIp).mEncrypted;
}

void ManagerFilesTransfer::RaiseVerdict(const Utilities::GUID& aGuid, const Verdict& aVerdict, bool aAgreed) {
    if (aAgreed) {
        RaiseEnd(aVerdict.mAddress, TransferEnd{aGuid, Models::ProgressType::SEND, TransferEndReason::COMPLETE,
                                                Verification::VERIFIED, {}});
        return;
    }
    // The same text as the receiver's, with the path of this end.
    RaiseEnd(aVerdict.mAddress,
             TransferEnd{aGuid, Models::ProgressType::SEND, TransferEndReason::FAILED, Verification::MISMATCH,
                         fmt::format("The file '{}' does not match its checksum!", aVerdict.mPath.native())});
}

bool ManagerFilesTransfer::TakeVerdict(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus) {
    const auto& guid = aStatus.GetGuid();
    std::optional<std::string> announcedTo;
    {
        std::shared_lock lock(mMutexAnnouncements);
        if (const auto announced = mAnnouncedTo.find(guid); announced != mAnnouncedTo.end()) {
            announcedTo = announced->second;
        }
    }
    // From a plaintext peer it is an ordinary status: such a peer is never asked for a verdict.
    if (!announcedTo || !mManagerPeers.IsSameDevice(*announcedTo, aIp) || !TellsVerdict(aIp)) {
        return false;
    }
    const bool agreed = aStatus.GetType() == Status::Type::VERIFIED;
    Verdict waiting;
    {
        std::unique_lock lock(mMutexRequests);
        const auto found = mVerdicts.find(guid);
        if (found == mVerdicts.end()) {
            // Told before this end handled the last acknowledgement: kept for it. A verdict for a transfer that is
            // not running (ended, cancelled, or one that never was) is dropped.
            const auto running = mRequests.find(guid);
            if (running != mRequests.end() && running->second.mRequest.GetDirection() == Direction::SENDER &&
                mVerdicts.size() < MaxRemembered) {
                mVerdicts.emplace(guid, Verdict{running->second.mGeneration, running->second.mAddress,
                                                running->second.mRequest.GetPathSender(), agreed});
            }
            return true;
        }
        if (found->second.mAgreed) {
            return true;
        }
        waiting = std::move(found->second);
        mVerdicts.erase(found);
    }
    RaiseVerdict(guid, waiting, agreed);
    return true;
}

void ManagerFilesTransfer::TellVerdict(const std::string& aIp, const Utilities::GUID& aGuid, bool aAgreed) {
    {
        std::shared_lock lock(mMutexAnnouncements);
        const auto offered = mOffersFrom.find(aGuid);
        if (offered == mOffersFrom.end() || offered->second != aIp) {
            return;
        }
    }
    if (!TellsVerdict(aIp)) {
        return;
    }
    {
        std::unique_lock lock(mMutexClosed);
        mSignalsSent.insert(aGuid);
    }
    // Its failure needs no report: the sender ends the transfer unverified after its wait.
    Messages::Message message(
        new Messages::MessageStatus(Status(aGuid, aAgreed ? Status::Type::VERIFIED : Status::Type::MISMATCH)));
    mManagerCore.GetManagerConnections().Send(aIp, message);
}

std::expected<ReceivingChunk, Messages::Message> ManagerFilesTransfer::BeginChunk(StreamBinding& aBinding,
                                                                                  const Utilities::GUID& aGuid,
                                                                                  std::uint64_t aLength,
                                                                                  const std::string& aIp) {
    const bool direct = aBinding.mStream == DirectStream;
    if (!direct) {
        if (auto refused = RefuseStranger(aGuid, aIp)) {
            return std::unexpected(std::move(*refused));
        }
    }
    std::unique_lock lock(mMutexRequests);
    const auto found = mRequests.find(aGuid);
    // A transfer that this machine is sending takes no data either.
    if (found == mRequests.end() || found->second.mRequest.GetDirection() != Direction::RECEIVER) {
        return FailMissingOrClosed(aGuid);
    }
    auto& entry = found->second;
    if (entry.mAddress != aIp) {
        return FailNotFrom(aGuid, aIp);
    }
    if (!direct) {
        if (aBinding.mGuid) {
            if (*aBinding.mGuid != aGuid) {
                return FailOtherConnection(aGuid);
            }
            if (aBinding.mGeneration != entry.mGeneration) {
                return FailRevoked(aGuid);
            }
        } else {
            if (std::find(entry.mRevoked.begin(), entry.mRevoked.end(), aBinding.mStream) != entry.mRevoked.end()) {
                return FailRevoked(aGuid);
            }
            if (entry.mStream != 0 && entry.mStream != aBinding.mStream) {
                return FailOtherConnection(aGuid);
            }
            entry.mStream = aBinding.mStream;
            aBinding.mGuid = aGuid;
            aBinding.mGeneration = entry.mGeneration;
            aBinding.mNextOffset = entry.mRequest.GetOffset();
        }
    }

    const auto& path = entry.mRequest.GetPathReceiver();
    const auto size = entry.mRequest.GetSize();
    if (entry.mRequest.GetOffset() == size) {
        const auto text = FailTransferred(path);
        mRequests.erase(found);
        return text;
    }
    const auto offset = direct ? entry.mRequest.GetOffset() : aBinding.mNextOffset;
    if (offset > size || aLength > size - offset) {
        return Fail(fmt::format("The chunk of {} bytes would take the file '{}' beyond its announced size of {} bytes!",
                                aLength, path.native(), size));
    }
    if (!entry.mFile) {
        // No O_TRUNC: the bytes already there are the start of the file, and the request resumes after them.
        // No link is followed: what arrives goes into the file that was asked for, never where a link planted
        // at its name points.
        auto opened = Utilities::Files::FileHandle::Open(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
        if (!opened && opened.error() == std::errc::too_many_symbolic_link_levels) {
            return Fail(fmt::format("The file '{}' is a symbolic link: nothing is written through it!", path.native()));
        }
        if (!opened) {
            return Fail(fmt::format("Could not open the file '{}' for writing!", path.native()));
        }
        entry.mFile = std::move(*opened);
    }
    if (!direct) {
        aBinding.mNextOffset = offset + aLength;
    }
    return ReceivingChunk{aGuid, entry.mGeneration, aBinding.mStream, offset, aLength, entry.mFile, entry.mChecksum};
}

std::expected<Messages::Contents::ContentFileRequest, Messages::Message>
ManagerFilesTransfer::EndChunk(const ReceivingChunk& aChunk) {
    std::unique_lock lock(mMutexRequests);
    const auto found = mRequests.find(aChunk.mGuid);
    if (found == mRequests.end() || found->second.mRequest.GetDirection() != Direction::RECEIVER) {
        // Cancelled while the chunk was written: the sender learns why, not that the request never was.
        return FailMissingOrClosed(aChunk.mGuid);
    }
    auto& entry = found->second;
    if (entry.mGeneration != aChunk.mGeneration) {
        return FailRevoked(aChunk.mGuid);
    }
    entry.mRequest.SetOffset(aChunk.mOffset + aChunk.mLength);
    auto request = entry.mRequest;
    if (request.GetOffset() >= request.GetSize()) {
        // Complete on this end; the file closes with the last chunk that still holds it.
        mRequests.erase(found);
    }
    return request;
}

void ManagerFilesTransfer::ReportReceived(const std::string& aIp, const ContentFileRequest& aRequest) {
    std::optional<Messages::Contents::ContentPeer> peer;
    try {
        peer = mManagerPeers.GetPeer(aIp);
    } catch (const std::out_of_range&) {
        // Gone from the table since its chunk was accepted: still named by its address.
        peer.emplace();
        peer->SetIp(aIp);
    }
    const auto current = static_cast<double>(aRequest.GetOffset());
    const auto total = static_cast<double>(aRequest.GetSize());
    mContextHandler.OnReceiveProgressFile(*peer, Models::Progress(Models::Progress::Type::RECEIVE, current, total,
                                                                  current / total * 100.0, aRequest.GetGuid()));
}

std::optional<Messages::Message> ManagerFilesTransfer::RefuseStranger(const Utilities::GUID& aGuid,
                                                                      const std::string& aIp) const {
    if (mManagerPeers.ContainsPeer(aIp) || aIp == mManagerPeers.GetPeerSelf().GetIp()) {
        return std::nullopt;
    }
    return Fail(fmt::format("The data for the file request with GUID '{}' came from '{}', which is not a known peer!",
                            aGuid, aIp))
        .error();
}

Messages::Message ManagerFilesTransfer::WriteFailed(const ReceivingChunk& aChunk, const std::error_code& aError) const {
    IPC_LOG("Writing {} bytes at {} of '{}' failed: {}", aChunk.mLength, aChunk.mOffset,
            aChunk.mFile->GetPath().native(), aError);
    return Messages::Message(new Messages::MessageError(
        ContentError(fmt::format("Could not write the file '{}'!", aChunk.mFile->GetPath().native()))));
}

bool ManagerFilesTransfer::IsAnnounced(const Utilities::GUID& aGuid, const std::filesystem::path& aPath) const {
    std::shared_lock lock(mMutexAnnouncements);
    const auto found = mAnnouncements.find(aGuid);
    // Compared as text: a path that only resolves to the announced file is not the announced path.
    return found != mAnnouncements.end() && found->second.native() == aPath.native();
}

void ManagerFilesTransfer::Erase(const Utilities::GUID& aGuid) {
    std::unique_lock lock(mMutexRequests);
    mRequests.erase(aGuid);
}

void ManagerFilesTransfer::AddAnnouncement(const ContentFileInfo& aFileInfo, const std::string& aIp) {
    AddAnnouncement(aFileInfo);
    std::unique_lock lock(mMutexAnnouncements);
    mAnnouncedTo.insert_or_assign(aFileInfo.GetGuid(), aIp);
}

void ManagerFilesTransfer::AddReceivedOffer(const ContentFileInfo& aFileInfo, const std::string& aIp) {
    std::unique_lock lock(mMutexAnnouncements);
    if (mOffersFrom.insert_or_assign(aFileInfo.GetGuid(), aIp).second) {
        mOffersOrder.push_back(aFileInfo.GetGuid());
    }
    if (mOffersOrder.size() > MaxRemembered) {
        mOffersFrom.erase(mOffersOrder.front());
        mOffersOrder.pop_front();
    }
}

void ManagerFilesTransfer::ExpectChecksum(const Utilities::GUID& aGuid,
                                          const std::optional<std::uint64_t>& aChecksum) {
    std::unique_lock lock(mMutexAnnouncements);
    // Asked for again to resume: the bytes hashed so far still count.
    if (const auto found = mExpectedChecksums.find(aGuid);
        found != mExpectedChecksums.end() && found->second.mValue == aChecksum) {
        return;
    }
    if (mExpectedChecksums.size() >= MaxRemembered) {
        mExpectedChecksums.erase(mExpectedChecksums.begin());
    }
    mExpectedChecksums.insert_or_assign(aGuid, ExpectedChecksum{aChecksum, {}, nullptr});
}

std::shared_ptr<Utilities::Files::IncrementalChecksum>
ManagerFilesTransfer::ChecksumFor(const ContentFileRequest& aRequest) {
    const auto& path = aRequest.GetPathReceiver();
    const auto offset = aRequest.GetOffset();
    std::shared_ptr<Utilities::Files::IncrementalChecksum> checksum;
    {
        std::unique_lock lock(mMutexAnnouncements);
        const auto found = mExpectedChecksums.find(aRequest.GetGuid());
        if (found == mExpectedChecksums.end() || !found->second.mValue) {
            return nullptr;
        }
        auto& expected = found->second;
        // A file that is shorter now than what was hashed of it was cut or replaced: its start is read again.
        if (!expected.mChecksum || expected.mPath != path || expected.mChecksum->Written() > offset) {
            expected.mChecksum = std::make_shared<Utilities::Files::IncrementalChecksum>();
            expected.mPath = path;
        }
        checksum = expected.mChecksum;
    }
    // The bytes on disk that an earlier run wrote (or this one, while nothing hashed them) are the file's start.
    checksum->Extend(offset);
    if (checksum->Hashed() < offset) {
        asio::post(mFileWorkers.GetPool(), [checksum, path] { checksum->CatchUp(path); });
    }
    return checksum;
}

std::optional<std::pair<std::string, Messages::Contents::ContentStatus>>
ManagerFilesTransfer::Cancel(const Utilities::GUID& aGuid) {
    std::optional<std::string> announcedTo;
    std::optional<std::string> offeredBy;
    {
        std::unique_lock lock(mMutexAnnouncements);
        if (const auto found = mAnnouncedTo.find(aGuid); found != mAnnouncedTo.end()) {
            announcedTo = found->second;
        }
        if (const auto found = mOffersFrom.find(aGuid); found != mOffersFrom.end()) {
            offeredBy = found->second;
        }
        // A withdrawn offer is never served again: a later request finds no announcement.
        if (mAnnouncements.erase(aGuid) > 0 && !announcedTo) {
            announcedTo.emplace();
        }
        mAnnouncedTo.erase(aGuid);
    }
    std::optional<Entry> entry;
    {
        std::unique_lock lock(mMutexRequests);
        if (const auto found = mRequests.find(aGuid); found != mRequests.end()) {
            // Closed before it is gone, so that a chunk checked meanwhile is refused with the reason, never as a
            // request that does not exist.
            const bool sending = announcedTo || found->second.mRequest.GetDirection() == Direction::SENDER;
            Close(aGuid, sending ? WithdrawnText(aGuid) : CancelledText(aGuid));
            entry = std::move(found->second);
            mRequests.erase(found);
        }
        // Waiting for the receiver's verdict, it ends here instead.
        mVerdicts.erase(aGuid);
    }
    Models::ProgressType type;
    std::string ip;
    if (announcedTo || (entry && entry->mRequest.GetDirection() == Direction::SENDER)) {
        type = Models::ProgressType::SEND;
        ip = announcedTo && !announcedTo->empty() ? *announcedTo : (entry ? entry->mAddress : std::string());
        Close(aGuid, WithdrawnText(aGuid));
    } else if (offeredBy || entry) {
        type = Models::ProgressType::RECEIVE;
        ip = entry ? entry->mAddress : *offeredBy;
        Close(aGuid, CancelledText(aGuid));
    } else {
        return std::nullopt;
    }
    RaiseEnd(ip, TransferEnd{aGuid, type, TransferEndReason::CANCELLED, Verification::UNVERIFIED, {}});
    if (ip.empty()) {
        return std::nullopt;
    }
    {
        std::unique_lock lock(mMutexClosed);
        mSignalsSent.insert(aGuid);
    }
    return std::pair{ip, Status(aGuid, Status::Type::FAILED)};
}

void ManagerFilesTransfer::Decline(const std::string& aIp, const Utilities::GUID& aGuid) {
    {
        std::unique_lock lock(mMutexClosed);
        mSignalsSent.insert(aGuid);
    }
    RaiseEnd(aIp, TransferEnd{aGuid, Models::ProgressType::RECEIVE, TransferEndReason::DECLINED,
                              Verification::UNVERIFIED, {}});
}

bool ManagerFilesTransfer::TakeEndSignal(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus) {
    const auto type = aStatus.GetType();
    if (type == Status::Type::VERIFIED || type == Status::Type::MISMATCH) {
        return TakeVerdict(aIp, aStatus);
    }
    if (type != Status::Type::FAILED && type != Status::Type::CLEAR) {
        return false;
    }
    const auto& guid = aStatus.GetGuid();
    std::optional<std::string> announcedTo;
    std::optional<std::string> offeredBy;
    {
        std::shared_lock lock(mMutexAnnouncements);
        if (const auto announced = mAnnouncedTo.find(guid); announced != mAnnouncedTo.end()) {
            announcedTo = announced->second;
        }
        if (const auto offered = mOffersFrom.find(guid); offered != mOffersFrom.end()) {
            offeredBy = offered->second;
        }
    }
    // The other end of the offer is a device: one that moved since speaks from its new address.
    const bool toThem = announcedTo && mManagerPeers.IsSameDevice(*announcedTo, aIp);
    const bool fromThem = offeredBy && mManagerPeers.IsSameDevice(*offeredBy, aIp);
    if (toThem) {
        // The receiver's word on this machine's offer.
        const auto reason = type == Status::Type::CLEAR ? TransferEndReason::DECLINED
                                                        : TransferEndReason::CANCELLED_BY_PEER;
        if (reason == TransferEndReason::CANCELLED_BY_PEER) {
            // The stream may have told it already, and then raised the end. What it did is read and changed under
            // the lock that `EndSending` holds for the same, so that exactly one of the two raises it.
            std::unique_lock lock(mMutexRequests);
            const bool told = ClosedText(guid) == CancelledText(guid);
            Close(guid, CancelledText(guid));
            bool running = false;
            const auto found = mRequests.find(guid);
            if (found != mRequests.end() && found->second.mRequest.GetDirection() == Direction::SENDER) {
                mRequests.erase(found);
                running = true;
            }
            // Every byte was acknowledged, and the receiver cancelled before its verdict: that is the end.
            if (const auto waiting = mVerdicts.find(guid); waiting != mVerdicts.end()) {
                running = running || !waiting->second.mAgreed;
                mVerdicts.erase(waiting);
            }
            if (told && !running) {
                return true;
            }
        }
        RaiseEnd(aIp, TransferEnd{guid, Models::ProgressType::SEND, reason, Verification::UNVERIFIED, {}});
        return true;
    }
    if (fromThem && type == Status::Type::FAILED) {
        // The sender withdrew its offer; the stream may have said so already (see `EndReceiving`, which decides
        // under the same lock).
        bool known = false;
        bool running = false;
        {
            std::unique_lock lock(mMutexRequests);
            known = ClosedText(guid).has_value();
            Close(guid, WithdrawnText(guid));
            const auto found = mRequests.find(guid);
            if (found != mRequests.end() && found->second.mRequest.GetDirection() == Direction::RECEIVER) {
                mRequests.erase(found);
                running = true;
            }
        }
        if (running || !known) {
            RaiseEnd(aIp, TransferEnd{guid, Models::ProgressType::RECEIVE, TransferEndReason::REVOKED,
                                      Verification::UNVERIFIED, {}});
        }
        return true;
    }
    return false;
}

bool ManagerFilesTransfer::IsOwnEndSignal(const Messages::Contents::ContentStatus& aStatus) {
    std::unique_lock lock(mMutexClosed);
    const auto found = mSignalsSent.find(aStatus.GetGuid());
    if (found == mSignalsSent.end()) {
        return false;
    }
    mSignalsSent.erase(found);
    return true;
}

bool ManagerFilesTransfer::IsClosed(const Utilities::GUID& aGuid) const {
    return ClosedText(aGuid).has_value();
}

void ManagerFilesTransfer::EndSending(const SendingTransfer& aTransfer, const std::string& aError) {
    // The receiver's cancel may reach this end on the stream before its status does: it is the same end.
    const bool cancelled = aError == CancelledText(aTransfer.mGuid);
    {
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(aTransfer.mGuid);
        if (found == mRequests.end() || found->second.mGeneration != aTransfer.mGeneration ||
            aTransfer.mGeneration == 0) {
            return;
        }
        mRequests.erase(found);
        mVerdicts.erase(aTransfer.mGuid);
        // Closed under the lock, so that the receiver's status arriving meanwhile sees that this end is told.
        if (cancelled) {
            Close(aTransfer.mGuid, aError);
        }
    }
    if (cancelled) {
        RaiseEnd(aTransfer.mAddress, TransferEnd{aTransfer.mGuid, Models::ProgressType::SEND,
                                                 TransferEndReason::CANCELLED_BY_PEER, Verification::UNVERIFIED, {}});
        return;
    }
    RaiseEnd(aTransfer.mAddress, TransferEnd{aTransfer.mGuid, Models::ProgressType::SEND, TransferEndReason::FAILED,
                                             Verification::UNVERIFIED, aError});
}

void ManagerFilesTransfer::EndReceiving(const StreamBinding& aBinding, const Utilities::GUID& aGuid,
                                        const std::string& aIp, const std::optional<std::string>& aError) {
    const bool withdrawn = aError && *aError == WithdrawnText(aGuid);
    {
        std::unique_lock lock(mMutexRequests);
        const auto found = mRequests.find(aGuid);
        if (found == mRequests.end() || found->second.mRequest.GetDirection() != Direction::RECEIVER ||
            found->second.mAddress != aIp) {
            return;
        }
        // A stream that answered an earlier request of the same GUID has no say over this one.
        if (aBinding.mGuid && aBinding.mGeneration != found->second.mGeneration) {
            return;
        }
        if (!aBinding.mGuid && found->second.mStream != 0 && found->second.mStream != aBinding.mStream) {
            return;
        }
        mRequests.erase(found);
        if (withdrawn) {
            Close(aGuid, *aError);
        }
    }
    if (withdrawn) {
        RaiseEnd(aIp, TransferEnd{aGuid, Models::ProgressType::RECEIVE, TransferEndReason::REVOKED,
                                  Verification::UNVERIFIED, {}});
        return;
    }
    RaiseEnd(aIp, TransferEnd{aGuid, Models::ProgressType::RECEIVE, TransferEndReason::FAILED, Verification::UNVERIFIED,
                              aError.value_or(fmt::format("The connection to '{}' ended before the file was complete!",
                                                          aIp))});
}

void ManagerFilesTransfer::FinishReceiving(const std::string& aIp, const ContentFileRequest& aRequest) {
    if (aRequest.GetOffset() < aRequest.GetSize()) {
        return;
    }
    std::optional<ExpectedChecksum> expected;
    {
        std::unique_lock lock(mMutexAnnouncements);
        if (const auto found = mExpectedChecksums.find(aRequest.GetGuid()); found != mExpectedChecksums.end()) {
            expected = std::move(found->second);
            mExpectedChecksums.erase(found);
        }
    }
    const auto guid = aRequest.GetGuid();
    const auto& path = aRequest.GetPathReceiver();
    if (!expected || !expected->mValue) {
        RaiseEnd(aIp, TransferEnd{guid, Models::ProgressType::RECEIVE, TransferEndReason::COMPLETE,
                                  Verification::UNVERIFIED, {}});
        return;
    }
    // The whole file counts, the bytes that an earlier run wrote as well as this run's. Without a state that
    // followed the writes of this file (the checksum was expected only after the request), it is read whole.
    auto checksum = expected->mPath == path ? std::move(expected->mChecksum) : nullptr;
    asio::post(mFileWorkers.GetPool(), [this, aIp, guid, expected = *expected->mValue, path, size = aRequest.GetSize(),
                                        checksum = std::move(checksum)] {
        const auto actual = checksum ? checksum->Digest(path, size) : Utilities::Files::HashFile(path);
        TellVerdict(aIp, guid, actual == expected);
        if (actual == expected) {
            RaiseEnd(aIp, TransferEnd{guid, Models::ProgressType::RECEIVE, TransferEndReason::COMPLETE,
                                      Verification::VERIFIED, {}});
            return;
        }
        RaiseEnd(aIp, TransferEnd{guid, Models::ProgressType::RECEIVE, TransferEndReason::FAILED,
                                  Verification::MISMATCH,
                                  actual ? fmt::format("The file '{}' does not match its checksum!", path.native())
                                         : fmt::format("The file '{}' could not be read to check it!", path.native())});
    });
}

std::string ManagerFilesTransfer::WithdrawnText(const Utilities::GUID& aGuid) {
    return fmt::format("The file offer with GUID '{}' was withdrawn by its sender!", aGuid);
}

std::string ManagerFilesTransfer::CancelledText(const Utilities::GUID& aGuid) {
    return fmt::format("The file request with GUID '{}' was cancelled by its receiver!", aGuid);
}

void ManagerFilesTransfer::RaiseEnd(const std::string& aIp, const Models::TransferEnd& aEnd) {
    auto end = aEnd;
    if (end.mCode.empty()) {
        end.mCode = EndCode(end);
    }
    mContextHandler.OnTransferEnd(mManagerPeers.GetPeerOrAddress(aIp), end);
}

std::string ManagerFilesTransfer::EndCode(const Models::TransferEnd& aEnd) {
    switch (aEnd.mReason) {
    case TransferEndReason::CANCELLED_BY_PEER:
        return "CANCELLED_BY_RECEIVER";
    case TransferEndReason::REVOKED:
        return "WITHDRAWN_BY_SENDER";
    case TransferEndReason::FAILED:
        return aEnd.mVerification == Verification::MISMATCH ? "CHECKSUM_MISMATCH" : Models::ErrorCodeOf(aEnd.mMessage);
    default:
        return {};
    }
}

void ManagerFilesTransfer::Close(const Utilities::GUID& aGuid, const std::string& aText) {
    std::unique_lock lock(mMutexClosed);
    if (mClosed.insert_or_assign(aGuid, aText).second) {
        mClosedOrder.push_back(aGuid);
    }
    if (mClosedOrder.size() > MaxRemembered) {
        mClosed.erase(mClosedOrder.front());
        mClosedOrder.pop_front();
    }
}

void ManagerFilesTransfer::Reopen(const Utilities::GUID& aGuid) {
    std::unique_lock lock(mMutexClosed);
    if (mClosed.erase(aGuid) > 0) {
        std::erase(mClosedOrder, aGuid);
    }
}

std::optional<std::string> ManagerFilesTransfer::ClosedText(const Utilities::GUID& aGuid) const {
    std::shared_lock lock(mMutexClosed);
    const auto found = mClosed.find(aGuid);
    if (found == mClosed.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::unexpected<Messages::Message> ManagerFilesTransfer::FailMissingOrClosed(const Utilities::GUID& aGuid) const {
    if (auto text = ClosedText(aGuid)) {
        return Fail(*text);
    }
    return FailMissing(aGuid);
}

} // namespace IPC::Networking::Managers::Files
