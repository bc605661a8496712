#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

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

// Offers received and transfers ended by a decision that are remembered; the oldest go first.
constexpr std::size_t MaxRemembered = 4096;

using Models::TransferEnd;
using Models::TransferEndReason;
using Models::Verification;
using Status = Messages::Contents::ContentStatus;

std::shared_ptr<Transfer>
AsTransfer(const std::variant<std::shared_ptr<IncomingTransfer>, std::shared_ptr<OutgoingTransfer>>& aRunning) {
    return std::visit([](const auto& aTransfer) -> std::shared_ptr<Transfer> { return aTransfer; }, aRunning);
}

// Takes the transfer of aGuid out of aTable: null when there is none.
template <typename T>
std::shared_ptr<T> TakeFrom(std::map<Utilities::GUID, std::shared_ptr<T>>& aTable, const Utilities::GUID& aGuid) {
    const auto found = aTable.find(aGuid);
    if (found == aTable.end()) {
        return nullptr;
    }
    auto transfer = std::move(found->second);
    aTable.erase(found);
    return transfer;
}

} // namespace

ManagerFilesTransfer::ManagerFilesTransfer(const Configuration& aConfiguration, ManagerCore& aManagerCore,
                                           IContextHandler& aContextHandler, ManagerPeers& aManagerPeers)
    : mManagerCore(aManagerCore), mContextHandler(aContextHandler), mManagerFilesChunks(aConfiguration),
      mManagerFilesTransferLocal(aManagerCore, mManagerFilesChunks, mFileWorkers), mManagerPeers(aManagerPeers) {}

ManagerFilesTransfer::~ManagerFilesTransfer() {
    mFileWorkers.Join();
}

void ManagerFilesTransfer::RunAnnouncement(std::function<Announcement()> aJob) {
    ++mAnnouncementsRunning;
    asio::post(mAnnouncementOrder, [this, job = std::move(aJob)] {
        if (auto announcement = job()) {
            mAnnouncementsReady.push_back(std::move(announcement));
        }
        AnnouncementDone();
    });
}

void ManagerFilesTransfer::HoldAnnouncements() {
    ++mAnnouncementsRunning;
}

void ManagerFilesTransfer::ReleaseAnnouncements() {
    asio::post(mAnnouncementOrder, [this] { AnnouncementDone(); });
}

void ManagerFilesTransfer::AnnouncementDone() {
    if (--mAnnouncementsRunning > 0) {
        return;
    }
    for (auto& announcement : std::exchange(mAnnouncementsReady, {})) {
        announcement();
    }
}

template <typename T> std::shared_ptr<T> ManagerFilesTransfer::Find(const Utilities::GUID& aGuid) const {
    const auto found = mRequests.find(aGuid);
    if (found == mRequests.end()) {
        return nullptr;
    }
    const auto* transfer = std::get_if<std::shared_ptr<T>>(&found->second);
    return transfer != nullptr ? *transfer : nullptr;
}

bool ManagerFilesTransfer::IsRunning(const Transfer& aTransfer) const {
    const auto found = mRequests.find(aTransfer.GetGuid());
    return found != mRequests.end() && AsTransfer(found->second).get() == &aTransfer;
}

bool ManagerFilesTransfer::TakeRunning(const Transfer& aTransfer) {
    if (!IsRunning(aTransfer)) {
        return false;
    }
    mRequests.erase(aTransfer.GetGuid());
    return true;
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
    const auto generation = ++mGenerations;
    Running running;
    if (request.GetDirection() == Direction::RECEIVER) {
        auto transfer = std::make_shared<IncomingTransfer>(mContextHandler, mManagerPeers, request, generation,
                                                           aRequest.GetIP(), std::move(checksum));
        // The connection that answered the request this one replaces must not go on writing into the file.
        if (const auto earlier = Find<IncomingTransfer>(request.GetGuid())) {
            transfer->Replace(*earlier);
        }
        running = std::move(transfer);
    } else {
        running =
            std::make_shared<OutgoingTransfer>(mContextHandler, mManagerPeers, request, generation, aRequest.GetIP());
    }
    // The replaced request ends without a word: its stream is refused from now on, and the new one ends for both.
    if (const auto found = mRequests.find(request.GetGuid()); found != mRequests.end()) {
        AsTransfer(found->second)->Retire();
    }
    mRequests.insert_or_assign(request.GetGuid(), std::move(running));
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
    std::unique_lock lock(mMutexRequests);
    const auto found = mRequests.find(aGuid);
    if (found != mRequests.end()) {
        AsTransfer(found->second)->Retire();
        mRequests.erase(found);
    }
}

std::expected<SendingTransfer, Messages::Message> ManagerFilesTransfer::StartSending(const Utilities::GUID& aGuid) {
    std::shared_ptr<OutgoingTransfer> running;
    ContentFileRequest request;
    SendingTransfer transfer;
    {
        std::shared_lock lock(mMutexRequests);
        // Only the sending end has anything to read; a receiving transfer names a path on the other machine, which
        // must never be read here.
        running = Find<OutgoingTransfer>(aGuid);
        if (!running) {
            return FailMissingOrClosed(aGuid);
        }
        request = running->GetRequest();
        transfer.mAddress = running->GetAddress();
        transfer.mFile = running->GetFile();
    }
    if (!IsAnnounced(aGuid, request.GetPathSender())) {
        return FailMissingOrClosed(aGuid);
    }

    const auto& path = request.GetPathSender();
    std::error_code statusError;
    if (!std::filesystem::exists(std::filesystem::status(path, statusError))) {
        return Fail(fmt::format("The file path '{}' doesn't exist on disk!", path.native()));
    }
    const auto size = request.GetSize();
    const auto offset = request.GetOffset();
    // Nothing to send: the request is let go of without an end (none was asked for).
    const auto drop = [&] {
        std::unique_lock lock(mMutexRequests);
        if (TakeRunning(*running)) {
            running->Retire();
        }
    };
    if (offset == size) {
        drop();
        return FailTransferred(path);
    }
    if (offset > size) {
        drop();
        return Fail(fmt::format("The requested offset {} is beyond the end of the file '{}'!", offset, path.native()));
    }
    if (!transfer.mFile) {
        auto opened = Utilities::Files::FileHandle::Open(path, O_RDONLY);
        if (!opened) {
            return Fail(fmt::format("Could not open the file '{}' for reading!", path.native()));
        }
        transfer.mFile = std::move(*opened);
        std::unique_lock lock(mMutexRequests);
        if (IsRunning(*running)) {
            running->SetFile(transfer.mFile);
        }
    }
    transfer.mGuid = aGuid;
    transfer.mTransfer = std::move(running);
    transfer.mOffset = offset;
    transfer.mSize = size;
    transfer.mRequest = std::move(request);
    return transfer;
}

std::expected<std::uint64_t, Messages::Message> ManagerFilesTransfer::NextChunk(const SendingTransfer& aTransfer,
                                                                                std::uint64_t aOffset) {
    {
        std::shared_lock lock(mMutexRequests);
        if (!aTransfer.mTransfer || !IsRunning(*aTransfer.mTransfer)) {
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
    const auto& transfer = aTransfer.mTransfer;
    if (!transfer) {
        return false;
    }
    const bool tells = aOffset >= aTransfer.mSize && TellsVerdict(aTransfer.mAddress);
    std::unique_lock lock(mMutexRequests);
    if (!IsRunning(*transfer)) {
        return false;
    }
    if (aOffset < aTransfer.mSize) {
        transfer->Acknowledge(aOffset);
        return true;
    }
    TakeRunning(*transfer);
    transfer->Acknowledge(aOffset);
    // The answer still holds the file until its EOS is out; a wait for the verdict needs none.
    transfer->SetFile(nullptr);
    // Under the lock that took it out of the running ones, so that a verdict arriving meanwhile is either kept on
    // the running transfer (and read here) or finds the wait.
    std::optional<bool> agreed;
    if (tells) {
        agreed = transfer->GetEarlyVerdict();
        if (!agreed) {
            if (const auto earlier = TakeFrom(mVerdicts, transfer->GetGuid())) {
                earlier->Retire();
            }
            mVerdicts.emplace(transfer->GetGuid(), transfer);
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
    const auto& transfer = aTransfer.mTransfer;
    if (!aTells) {
        transfer->End(TransferEndReason::COMPLETE);
        return;
    }
    if (aAgreed) {
        transfer->EndWithVerdict(*aAgreed);
        return;
    }
    Utilities::Times::Timer::Schedule(mManagerCore, VerdictWait(aTransfer.mSize), [this, transfer] {
        {
            std::unique_lock lock(mMutexRequests);
            const auto found = mVerdicts.find(transfer->GetGuid());
            if (found == mVerdicts.end() || found->second != transfer) {
                return;
            }
            mVerdicts.erase(found);
        }
        IPC_LOG("The receiver at '{}' did not tell whether the file of GUID '{}' met its checksum",
                transfer->GetAddress(), transfer->GetGuid());
        transfer->End(TransferEndReason::COMPLETE);
    });
}

bool ManagerFilesTransfer::TellsVerdict(const std::string& aIp) const {
    return mManagerCore.GetManagerSecurity().GetPeerSecurity(aIp).mEncrypted;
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
    std::shared_ptr<OutgoingTransfer> waiting;
    {
        std::unique_lock lock(mMutexRequests);
        waiting = TakeFrom(mVerdicts, guid);
        if (!waiting) {
            // Told before this end handled the last acknowledgement: kept for it. A verdict for a transfer that is
            // not running (ended, cancelled, or one that never was) is dropped.
            if (const auto running = Find<OutgoingTransfer>(guid)) {
                running->KeepVerdict(agreed);
            }
            return true;
        }
    }
    waiting->EndWithVerdict(agreed);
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
    // A transfer that this machine is sending takes no data either.
    const auto transfer = Find<IncomingTransfer>(aGuid);
    if (!transfer) {
        return FailMissingOrClosed(aGuid);
    }
    if (transfer->GetAddress() != aIp) {
        return FailNotFrom(aGuid, aIp);
    }
    if (!direct) {
        switch (transfer->Bind(aBinding)) {
        case IncomingTransfer::Binding::OTHER_CONNECTION:
            return FailOtherConnection(aGuid);
        case IncomingTransfer::Binding::REVOKED:
            return FailRevoked(aGuid);
        case IncomingTransfer::Binding::ACCEPTED:
            break;
        }
    }

    const auto& path = transfer->GetRequest().GetPathReceiver();
    const auto size = transfer->GetRequest().GetSize();
    if (transfer->GetRequest().GetOffset() == size) {
        const auto text = FailTransferred(path);
        // Nothing to receive: let go of without an end.
        TakeRunning(*transfer);
        transfer->Retire();
        return text;
    }
    const auto offset = direct ? transfer->GetRequest().GetOffset() : aBinding.mNextOffset;
    if (offset > size || aLength > size - offset) {
        return Fail(fmt::format("The chunk of {} bytes would take the file '{}' beyond its announced size of {} bytes!",
                                aLength, path.native(), size));
    }
    const auto file = transfer->OpenFile();
    if (!file && file.error() == std::errc::too_many_symbolic_link_levels) {
        return Fail(fmt::format("The file '{}' is a symbolic link: nothing is written through it!", path.native()));
    }
    if (!file) {
        return Fail(fmt::format("Could not open the file '{}' for writing!", path.native()));
    }
    if (!direct) {
        aBinding.mNextOffset = offset + aLength;
    }
    return ReceivingChunk{aGuid, transfer, aBinding.mStream, offset, aLength, *file, transfer->GetChecksum()};
}

std::expected<Messages::Contents::ContentFileRequest, Messages::Message>
ManagerFilesTransfer::EndChunk(const ReceivingChunk& aChunk) {
    std::unique_lock lock(mMutexRequests);
    const auto transfer = Find<IncomingTransfer>(aChunk.mGuid);
    if (!transfer) {
        // Cancelled while the chunk was written: the sender learns why, not that the request never was.
        return FailMissingOrClosed(aChunk.mGuid);
    }
    if (transfer != aChunk.mTransfer) {
        return FailRevoked(aChunk.mGuid);
    }
    transfer->Written(aChunk.mOffset + aChunk.mLength);
    auto request = transfer->GetRequest();
    if (request.GetOffset() >= request.GetSize()) {
        // Complete on this end; it ends once its file is checked (FinishReceiving). The file closes with the last
        // chunk that still holds it.
        TakeRunning(*transfer);
        transfer->SetFile(nullptr);
        mFinishing.insert_or_assign(transfer->GetGuid(), transfer);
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

void ManagerFilesTransfer::ExpectChecksum(const Utilities::GUID& aGuid, const std::optional<std::uint64_t>& aChecksum) {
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
    Models::ProgressType type;
    std::string ip;
    // What ends here: the running transfer, else one that waits for its verdict or whose file is being checked.
    std::shared_ptr<Transfer> ending;
    {
        std::unique_lock lock(mMutexRequests);
        std::shared_ptr<Transfer> running;
        bool sending = announcedTo.has_value();
        if (const auto found = mRequests.find(aGuid); found != mRequests.end()) {
            running = AsTransfer(found->second);
            sending = sending || std::holds_alternative<std::shared_ptr<OutgoingTransfer>>(found->second);
        }
        if (sending) {
            type = Models::ProgressType::SEND;
            ip =
                announcedTo && !announcedTo->empty() ? *announcedTo : (running ? running->GetAddress() : std::string());
            ending = TakeFrom(mVerdicts, aGuid);
        } else if (offeredBy || running) {
            type = Models::ProgressType::RECEIVE;
            ip = running ? running->GetAddress() : *offeredBy;
            ending = TakeFrom(mFinishing, aGuid);
        } else {
            return std::nullopt;
        }
        // Closed before it is gone, so that a chunk checked meanwhile is refused with the reason, never as a
        // request that does not exist.
        Close(aGuid, sending ? WithdrawnText(aGuid) : CancelledText(aGuid));
        if (running) {
            mRequests.erase(aGuid);
            if (ending) {
                ending->Retire();
            }
            ending = std::move(running);
        }
    }
    if (ending) {
        ending->End(TransferEndReason::CANCELLED, Verification::UNVERIFIED, {}, ip);
    } else {
        RaiseEnd(ip, TransferEnd{aGuid, type, TransferEndReason::CANCELLED, Verification::UNVERIFIED, {}, {}});
    }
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
    RaiseEnd(aIp,
             TransferEnd{
                 aGuid, Models::ProgressType::RECEIVE, TransferEndReason::DECLINED, Verification::UNVERIFIED, {}, {}});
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
    if (toThem && type == Status::Type::CLEAR) {
        // The receiver declined this machine's offer.
        RaiseEnd(aIp,
                 TransferEnd{
                     guid, Models::ProgressType::SEND, TransferEndReason::DECLINED, Verification::UNVERIFIED, {}, {}});
        return true;
    }
    if (toThem) {
        // The receiver cancelled its request. The stream may have told it already (see `EndSending`, which decides
        // under the same lock), and then raised the end.
        std::shared_ptr<OutgoingTransfer> transfer;
        {
            std::unique_lock lock(mMutexRequests);
            const bool told = ClosedText(guid) == CancelledText(guid);
            Close(guid, CancelledText(guid));
            transfer = Find<OutgoingTransfer>(guid);
            if (transfer) {
                TakeRunning(*transfer);
            }
            // Every byte was acknowledged, and the receiver cancelled before its verdict: that is the end.
            if (auto waiting = TakeFrom(mVerdicts, guid)) {
                if (transfer) {
                    waiting->Retire();
                } else {
                    transfer = std::move(waiting);
                }
            }
            if (told && !transfer) {
                return true;
            }
        }
        if (transfer) {
            transfer->End(TransferEndReason::CANCELLED_BY_PEER, Verification::UNVERIFIED, {}, aIp);
        } else {
            RaiseEnd(aIp, TransferEnd{guid,
                                      Models::ProgressType::SEND,
                                      TransferEndReason::CANCELLED_BY_PEER,
                                      Verification::UNVERIFIED,
                                      {},
                                      {}});
        }
        return true;
    }
    if (fromThem && type == Status::Type::FAILED) {
        // The sender withdrew its offer; the stream may have said so already (see `EndReceiving`, which decides
        // under the same lock).
        bool known = false;
        std::shared_ptr<IncomingTransfer> transfer;
        {
            std::unique_lock lock(mMutexRequests);
            known = ClosedText(guid).has_value();
            Close(guid, WithdrawnText(guid));
            transfer = Find<IncomingTransfer>(guid);
            if (transfer) {
                TakeRunning(*transfer);
            } else if (!known) {
                // Received whole and being checked: the withdrawal is its end.
                transfer = TakeFrom(mFinishing, guid);
            }
        }
        if (transfer) {
            transfer->End(TransferEndReason::REVOKED, Verification::UNVERIFIED, {}, aIp);
        } else if (!known) {
            RaiseEnd(
                aIp,
                TransferEnd{
                    guid, Models::ProgressType::RECEIVE, TransferEndReason::REVOKED, Verification::UNVERIFIED, {}, {}});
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
    const auto& transfer = aTransfer.mTransfer;
    if (!transfer) {
        return;
    }
    // The receiver's cancel may reach this end on the stream before its status does: it is the same end.
    const bool cancelled = aError == CancelledText(aTransfer.mGuid);
    {
        std::unique_lock lock(mMutexRequests);
        if (!TakeRunning(*transfer)) {
            return;
        }
        // Closed under the lock, so that the receiver's status arriving meanwhile sees that this end is told.
        if (cancelled) {
            Close(aTransfer.mGuid, aError);
        }
    }
    if (cancelled) {
        transfer->End(TransferEndReason::CANCELLED_BY_PEER);
        return;
    }
    transfer->End(TransferEndReason::FAILED, aError);
}

void ManagerFilesTransfer::EndReceiving(const StreamBinding& aBinding, const Utilities::GUID& aGuid,
                                        const std::string& aIp, const std::optional<std::string>& aError) {
    const bool withdrawn = aError && *aError == WithdrawnText(aGuid);
    std::shared_ptr<IncomingTransfer> transfer;
    {
        std::unique_lock lock(mMutexRequests);
        transfer = Find<IncomingTransfer>(aGuid);
        if (!transfer || transfer->GetAddress() != aIp || !transfer->IsAnsweredBy(aBinding)) {
            return;
        }
        TakeRunning(*transfer);
        if (withdrawn) {
            Close(aGuid, *aError);
        }
    }
    if (withdrawn) {
        transfer->End(TransferEndReason::REVOKED);
        return;
    }
    transfer->End(TransferEndReason::FAILED,
                  aError.value_or(fmt::format("The connection to '{}' ended before the file was complete!", aIp)));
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
    std::shared_ptr<IncomingTransfer> transfer;
    {
        std::shared_lock lock(mMutexRequests);
        if (const auto found = mFinishing.find(guid); found != mFinishing.end()) {
            transfer = found->second;
        }
    }
    // Ends the transfer, unless a cancel or a withdrawal ended it while its file was checked.
    const auto finish = [this, aIp, guid, transfer](TransferEndReason aReason, Verification aVerification,
                                                    std::string aMessage) {
        if (!transfer) {
            RaiseEnd(aIp,
                     TransferEnd{guid, Models::ProgressType::RECEIVE, aReason, aVerification, std::move(aMessage), {}});
            return;
        }
        {
            std::unique_lock lock(mMutexRequests);
            if (const auto found = mFinishing.find(guid); found != mFinishing.end() && found->second == transfer) {
                mFinishing.erase(found);
            }
        }
        transfer->End(aReason, aVerification, std::move(aMessage), aIp);
    };
    const auto& path = aRequest.GetPathReceiver();
    if (!expected || !expected->mValue) {
        finish(TransferEndReason::COMPLETE, Verification::UNVERIFIED, {});
        return;
    }
    // The whole file counts, the bytes that an earlier run wrote as well as this run's. Without a state that
    // followed the writes of this file (the checksum was expected only after the request), it is read whole.
    auto checksum = expected->mPath == path ? std::move(expected->mChecksum) : nullptr;
    asio::post(mFileWorkers.GetPool(), [this, aIp, guid, expected = *expected->mValue, path, size = aRequest.GetSize(),
                                        checksum = std::move(checksum), transfer, finish] {
        const auto actual = checksum ? checksum->Digest(path, size) : Utilities::Files::HashFile(path);
        // Cancelled here, or withdrawn by the sender, while it was checked: that was its end, and the sender's.
        if (transfer && transfer->HasEnded()) {
            return;
        }
        TellVerdict(aIp, guid, actual == expected);
        if (actual == expected) {
            finish(TransferEndReason::COMPLETE, Verification::VERIFIED, {});
            return;
        }
        finish(TransferEndReason::FAILED, Verification::MISMATCH,
               actual ? fmt::format("The file '{}' does not match its checksum!", path.native())
                      : fmt::format("The file '{}' could not be read to check it!", path.native()));
    });
}

std::string ManagerFilesTransfer::WithdrawnText(const Utilities::GUID& aGuid) {
    return fmt::format("The file offer with GUID '{}' was withdrawn by its sender!", aGuid);
}

std::string ManagerFilesTransfer::CancelledText(const Utilities::GUID& aGuid) {
    return fmt::format("The file request with GUID '{}' was cancelled by its receiver!", aGuid);
}

void ManagerFilesTransfer::RaiseEnd(const std::string& aIp, const Models::TransferEnd& aEnd) {
    Transfer::Raise(mContextHandler, mManagerPeers, aIp, aEnd);
}

std::string ManagerFilesTransfer::EndCode(const Models::TransferEnd& aEnd) {
    return Transfer::EndCode(aEnd);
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
