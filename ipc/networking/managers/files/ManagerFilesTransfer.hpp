#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/managers/files/IncomingTransfer.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransferLocal.hpp"
#include "ipc/networking/managers/files/OutgoingTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/utilities/files/FileWorkers.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking {
class Configuration;
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers {
class ManagerCore;
class ManagerPeers;
} // namespace IPC::Networking::Managers

namespace IPC::Utilities::Files {
class FileHandle;
class IncrementalChecksum;
} // namespace IPC::Utilities::Files

namespace IPC::Networking::Managers::Files {

// One chunk read for sending, with the request as it stands after it.
struct FileChunk {
    Messages::Contents::ContentFileRequest mRequest;
    std::vector<std::uint8_t> mData;
};

// The sending end of one transfer as its answer conversation works with it: the announced file, open for the
// whole transfer, from the receiver's offset to the size the file had when it was opened.
struct SendingTransfer {
    Utilities::GUID mGuid;
    // Null until the transfer started.
    std::shared_ptr<OutgoingTransfer> mTransfer;
    std::shared_ptr<Utilities::Files::FileHandle> mFile;
    std::uint64_t mOffset = 0;
    std::uint64_t mSize = 0;
    // The request as it was when the transfer started.
    Messages::Contents::ContentFileRequest mRequest;
    // The requester.
    std::string mAddress;
};

// A received chunk that passed every check: mLength bytes to be written at mOffset.
struct ReceivingChunk {
    Utilities::GUID mGuid;
    std::shared_ptr<IncomingTransfer> mTransfer;
    std::uint64_t mStream = 0;
    std::uint64_t mOffset = 0;
    std::uint64_t mLength = 0;
    std::shared_ptr<Utilities::Files::FileHandle> mFile;
    // Fed with the chunk's bytes once they are written, when the file has a checksum to meet.
    std::shared_ptr<Utilities::Files::IncrementalChecksum> mChecksum;
};

// The open file requests of this machine by GUID, on either end of a transfer (an IncomingTransfer or an
// OutgoingTransfer, which ends once), and the file workers that do their reading and writing; also copies a file
// that is requested from this machine itself.
//
// Only files this machine has announced are served: a request is accepted on the sending end only for the GUID
// of one of its announcements and with that announcement's path.
//
// On the receiving end a transfer takes data only from the address its request went to, and only from one
// connection: the first that brings an acceptable chunk. Asking again for the same GUID replaces the transfer and
// revokes that connection. Every check runs on a chunk's metadata, before any of its bytes is written, and each
// chunk is written at its own offset into the file kept open for the transfer.
class ManagerFilesTransfer {
public:
    using ContentFileInfo = Messages::Contents::ContentFileInfo;
    using ContentFileRequest = Messages::Contents::ContentFileRequest;
    using Message = Messages::Message;

    // The stream of a caller that holds whole chunks and writes them one after the other itself (the file-data
    // protocol step): it is never bound nor revoked. Connections number their streams from FirstStream on.
    static constexpr std::uint64_t DirectStream = 1;
    static constexpr std::uint64_t FirstStream = 2;

    ManagerFilesTransfer(const Configuration& aConfiguration, ManagerCore& aManagerCore,
                         IContextHandler& aContextHandler, ManagerPeers& aManagerPeers);
    ~ManagerFilesTransfer();

    ManagerFilesTransfer(const ManagerFilesTransfer&) = delete;
    ManagerFilesTransfer& operator=(const ManagerFilesTransfer&) = delete;

    // Records a file announcement that this machine sends, so that requests for it may be served.
    void AddAnnouncement(const ContentFileInfo& aFileInfo);

    // Registers the transfer, replacing one with the same GUID. On the sending end a request that does not
    // match an announcement is not registered, so its first chunk finds no request. On the receiving end the
    // request's address is the only one whose data is taken.
    void AddRequest(const Messages::MessageFileRequest& aRequest);

    // Copies the requested file within this machine; progress and failures arrive as events.
    void AddLocal(const Messages::MessageFileRequest& aRequest);

    // The next chunk on the sending end, read at once, or the error message that ends the transfer.
    std::expected<FileChunk, Message> ReadChunk(const Utilities::GUID& aGuid);

    // Writes a received chunk after the ones before it; the request as it stands after it, or the error
    // message. The caller is the direct stream (see DirectStream).
    std::expected<ContentFileRequest, Message> WriteChunk(const Messages::MessageFileData& aData);

    void CancelFileTransfer(const Utilities::GUID& aGuid);

    // The sending end of a streamed transfer. StartSending checks the request and opens its file (it blocks:
    // call it on the file workers); NextChunk tells how long the chunk at aOffset is, or why the transfer ends
    // (cancelled, replaced, or the file shrank); Acknowledged records that the receiver holds everything before
    // aOffset, and tells whether the transfer was still registered.
    std::expected<SendingTransfer, Message> StartSending(const Utilities::GUID& aGuid);
    std::expected<std::uint64_t, Message> NextChunk(const SendingTransfer& aTransfer, std::uint64_t aOffset);
    bool Acknowledged(const SendingTransfer& aTransfer, std::uint64_t aOffset);

    // The receiving end of a streamed transfer. BeginChunk checks (the sender a known peer, see RefuseStranger,
    // except on the direct stream; the rest as WriteChunk) a chunk of aLength bytes for aGuid that arrived
    // from aIp on the stream of aBinding, binds the stream on its first chunk and opens the destination there;
    // EndChunk records the chunk once it is written, and returns the request as it stands after it.
    std::expected<ReceivingChunk, Message> BeginChunk(StreamBinding& aBinding, const Utilities::GUID& aGuid,
                                                      std::uint64_t aLength, const std::string& aIp);
    std::expected<ContentFileRequest, Message> EndChunk(const ReceivingChunk& aChunk);

    // Raises the progress of a received chunk: aRequest as EndChunk returned it, from the peer at aIp.
    void ReportReceived(const std::string& aIp, const ContentFileRequest& aRequest);

    // The refusal of data for aGuid from aIp when that address is neither a known peer nor this machine.
    std::optional<Message> RefuseStranger(const Utilities::GUID& aGuid, const std::string& aIp) const;

    // The error message for a chunk that could not be written, with the reason why.
    Message WriteFailed(const ReceivingChunk& aChunk, const std::error_code& aError) const;

    Utilities::Files::FileWorkers& GetFileWorkers() { return mFileWorkers; }
    // What an announcement job answers: how to send the announcement, or nothing to send.
    using Announcement = std::function<void()>;
    // Runs announcement jobs (a file's hashing, say) on the file workers one after the other, in the order they
    // were given, so that offers go out in the order they were made however long each file takes to hash. What the
    // jobs answer goes out once no job is left to run and no hold is on: a receiver takes the announcements that
    // come close together for one offer, so a file that takes long to hash in the middle of a folder must not let
    // the files before it go out alone.
    void RunAnnouncement(std::function<Announcement()> aJob);
    // While held (a count: each hold is released once), announcements wait as if a job were still running: the
    // files of one offer, given one call after another, go out together even when each is hashed before the next
    // is given.
    void HoldAnnouncements();
    void ReleaseAnnouncements();

    // How transfers end. A decision of either end (a decline, a cancel) travels as a status on the announcement's
    // GUID: CLEAR from the receiver declines the offer, FAILED from the receiver cancels its request, FAILED
    // from the sender withdraws the offer. A running stream learns it from the error answer: the sender's
    // WithdrawnText, the receiver's CancelledText. Each end raises OnTransferEnd once per request.

    // The offer goes to aIp: only that address may decline or cancel it.
    void AddAnnouncement(const ContentFileInfo& aFileInfo, const std::string& aIp);
    // An offer that the peer at aIp made to this machine: only that address may withdraw it.
    void AddReceivedOffer(const ContentFileInfo& aFileInfo, const std::string& aIp);
    // The checksum that the file of a request about to be sent must have (from its announcement).
    void ExpectChecksum(const Utilities::GUID& aGuid, const std::optional<std::uint64_t>& aChecksum);

    // The receiver's verdict. A receiver tells the sender of an offer whether the file it received whole met its
    // checksum (a status VERIFIED or MISMATCH on the announcement's GUID), but only when the two speak TLS: the
    // plain protocol knows no such status, and a plaintext peer is never sent one. The sending end of an
    // encrypted peer raises its end when told, or COMPLETE and UNVERIFIED after VerdictWait; with a plaintext
    // peer, at the last acknowledgement as before.
    static std::chrono::milliseconds VerdictWait(std::uint64_t aSize);
    // Cancels here and tells the other end (see CancelFileTransfer): answers the signal to send, if any.
    std::optional<std::pair<std::string, Messages::Contents::ContentStatus>> Cancel(const Utilities::GUID& aGuid);
    // Declines the offer aGuid from aIp: OnTransferEnd DECLINED here; the caller sends the signal.
    void Decline(const std::string& aIp, const Utilities::GUID& aGuid);
    // A status that arrived from aIp: true when it was a transfer's end (raised as OnTransferEnd, not as a status).
    bool TakeEndSignal(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus);
    // A status this machine sends: true when it is one of its own end signals (not raised as a status change).
    bool IsOwnEndSignal(const Messages::Contents::ContentStatus& aStatus);
    // The end of a transfer was decided by one of the two ends: its data is refused without an OnError here.
    bool IsClosed(const Utilities::GUID& aGuid) const;
    // The sending end's conversation failed: aError is its text (this end's, or the receiver's answer).
    void EndSending(const SendingTransfer& aTransfer, const std::string& aError);
    // The receiving end's stream brought the sender's error aError, or with nothing, broke off.
    void EndReceiving(const StreamBinding& aBinding, const Utilities::GUID& aGuid, const std::string& aIp,
                      const std::optional<std::string>& aError);
    // After the last chunk's progress: checks the file against its announced checksum, off this thread, and
    // raises the end. The checksum is taken as the bytes are written (see IncrementalChecksum), so only what it
    // could not take then is read back from the file.
    void FinishReceiving(const std::string& aIp, const ContentFileRequest& aRequest);
    static std::string WithdrawnText(const Utilities::GUID& aGuid);
    static std::string CancelledText(const Utilities::GUID& aGuid);
    // The error's name an end carries when its raiser named none.
    static std::string EndCode(const Models::TransferEnd& aEnd);

    // Whether answers send chunks straight from the page cache (sendfile) rather than read into memory first.
    // The buffered way is the one for a stream that must see every byte (an encrypted one, say).
    bool IsZeroCopy() const { return mZeroCopy.load(); }
    void SetZeroCopy(bool aZeroCopy) { mZeroCopy.store(aZeroCopy); }

private:
    // The running transfer of a GUID, on either end: a new request of the GUID replaces it, whichever its end.
    using Running = std::variant<std::shared_ptr<IncomingTransfer>, std::shared_ptr<OutgoingTransfer>>;

    // The checksum a requested file must have, and the state that hashes the file at mPath as it is written. The
    // state outlives a pause (a cancel, a broken stream), so that a resume goes on from it.
    struct ExpectedChecksum {
        std::optional<std::uint64_t> mValue;
        std::filesystem::path mPath;
        std::shared_ptr<Utilities::Files::IncrementalChecksum> mChecksum;
    };

    // The announced path of aGuid matches aPath.
    bool IsAnnounced(const Utilities::GUID& aGuid, const std::filesystem::path& aPath) const;
    // The running transfer of aGuid on the end of type T, or null. Under mMutexRequests.
    template <typename T> std::shared_ptr<T> Find(const Utilities::GUID& aGuid) const;
    // Whether aTransfer is still the running transfer of its GUID. Under mMutexRequests.
    bool IsRunning(const Transfer& aTransfer) const;
    // Takes aTransfer out of the running ones, when it still is one: true then, and the caller decides its end
    // (whoever takes it out, or out of mVerdicts or mFinishing, is the one to end it). Under mMutexRequests.
    bool TakeRunning(const Transfer& aTransfer);
    // The checksum state of a receiving request, or nothing when no checksum is expected: the one an earlier
    // request of the same GUID and path left, when it covers no more than the bytes on disk now, else a new one.
    // The bytes on disk that it has not hashed are read on the file workers.
    std::shared_ptr<Utilities::Files::IncrementalChecksum> ChecksumFor(const ContentFileRequest& aRequest);
    // The end of an offer that has no transfer running (declined, or cancelled before it was asked for).
    void RaiseEnd(const std::string& aIp, const Models::TransferEnd& aEnd);
    // The last acknowledgement of aTransfer, which runs no more: its end now (aTells false: the receiver cannot
    // tell; or aAgreed, the verdict that came first), or once the receiver tells, or after VerdictWait.
    void Completed(const SendingTransfer& aTransfer, bool aTells, const std::optional<bool>& aAgreed);
    // Whether the peer at aIp tells (and is told) a received file's verdict: it speaks TLS with this machine.
    bool TellsVerdict(const std::string& aIp) const;
    // A status VERIFIED or MISMATCH from aIp: true when it was the verdict on an offer made to aIp.
    bool TakeVerdict(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus);
    // The receiving end tells the sender at aIp whether the file of aGuid met its checksum.
    void TellVerdict(const std::string& aIp, const Utilities::GUID& aGuid, bool aAgreed);
    // Remembers that aGuid ended by a decision, with the text its data is refused with.
    void Close(const Utilities::GUID& aGuid, const std::string& aText);
    void Reopen(const Utilities::GUID& aGuid);
    std::optional<std::string> ClosedText(const Utilities::GUID& aGuid) const;
    std::unexpected<Messages::Message> FailMissingOrClosed(const Utilities::GUID& aGuid) const;
    // On mAnnouncementOrder: one job or hold is over; the waiting announcements go out when it was the last.
    void AnnouncementDone();

    // Declared first and joined first (in the destructor): its jobs use the members below.
    Utilities::Files::FileWorkers mFileWorkers;
    ManagerCore& mManagerCore;
    IContextHandler& mContextHandler;
    ManagerFilesChunks mManagerFilesChunks;
    ManagerFilesTransferLocal mManagerFilesTransferLocal;
    ManagerPeers& mManagerPeers;
    // Guards the three tables below and the state of the transfers in them, so that every way a transfer ends
    // (its stream, the other end's signal or verdict, a cancel here, a request that replaces it) decides under it.
    mutable std::shared_mutex mMutexRequests;
    std::map<Utilities::GUID, Running> mRequests;
    // Sending transfers whose last byte the receiver acknowledged, waiting for its verdict (or for VerdictWait).
    std::map<Utilities::GUID, std::shared_ptr<OutgoingTransfer>> mVerdicts;
    // Receiving transfers whose last byte is written, while the file is checked against its checksum.
    std::map<Utilities::GUID, std::shared_ptr<IncomingTransfer>> mFinishing;
    std::uint64_t mGenerations = 0;
    mutable std::shared_mutex mMutexAnnouncements;
    std::map<Utilities::GUID, std::filesystem::path> mAnnouncements;
    std::atomic<bool> mZeroCopy{true};

    // Who each offer went to, and who each received offer came from; bounded, oldest dropped first.
    std::map<Utilities::GUID, std::string> mAnnouncedTo;
    std::map<Utilities::GUID, std::string> mOffersFrom;
    std::deque<Utilities::GUID> mOffersOrder;
    std::map<Utilities::GUID, ExpectedChecksum> mExpectedChecksums;
    // Ended by a decision, with the text their data is refused with; bounded as the offers are.
    mutable std::shared_mutex mMutexClosed;
    std::map<Utilities::GUID, std::string> mClosed;
    std::deque<Utilities::GUID> mClosedOrder;
    std::multiset<Utilities::GUID> mSignalsSent;
    asio::strand<asio::thread_pool::executor_type> mAnnouncementOrder{mFileWorkers.GetPool().get_executor()};
    // Announcement jobs given and not yet done, and holds; the announcements of the jobs done, waiting for them (on
    // mAnnouncementOrder).
    std::atomic<std::size_t> mAnnouncementsRunning{0};
    std::vector<Announcement> mAnnouncementsReady;
};

} // namespace IPC::Networking::Managers::Files
