#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers {
class ManagerPeers;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::Managers::Files {

// The answer conversation for one file request, on the connection this machine opened to the requester: the
// file's chunks, each acknowledged by the receiver, then EOS after the last acknowledgement. The packets are
// those of a conversation that waits for each ACK before the next chunk; only their timing overlaps: the next
// chunks go out while earlier ones are still unacknowledged, as long as the bytes in flight stay within a window
// (at least two chunks, more when the measured rate and acknowledgement delay say the link holds more, never
// more than WindowCap). The first error, from either end, ends the conversation.
//
// One write and one read are outstanding at a time, both on the connection's strand, which also runs every
// step of this object. The file is read by the file workers (into one of two reused buffers, the next chunk
// while the current one is on the wire), or, with zero copy, sent by the kernel straight from the page cache
// (all but the last chunk: see Pump).
// Progress is reported when a chunk is acknowledged: what the receiver holds, not what was sent.
class FileSender : public std::enable_shared_from_this<FileSender> {
public:
    static constexpr std::size_t MinChunksInFlight = 2;
    static constexpr std::uint64_t WindowCap = 32ull << 20;

    // Takes the connection of a finished answer for the next answer to the same requester; false when it is not
    // taken (then the conversation ends with EOS, as always).
    using Keep = std::function<bool(TCP::Clients::TCPClient&)>;

    // aRequest is the file request as it arrived, with the requester's address. With aKeep, a connection whose
    // receiver takes answers one after the other (TCPClient::TakesFollowingAnswers) is offered to it once every
    // chunk is acknowledged, instead of ending with EOS.
    FileSender(ManagerFilesTransfer& aFiles, ManagerPeers& aPeers, IContextHandler& aContextHandler,
               TCP::Clients::TCPClient aClient, Messages::Message aRequest, bool aZeroCopy, Keep aKeep = nullptr);

    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    // Runs the conversation; it holds this object until it ends.
    void Start();

private:
    using Clock = std::chrono::steady_clock;

    struct Chunk {
        std::uint64_t mOffset;
        std::uint64_t mLength;
        std::optional<Clock::time_point> mWritten;
        bool mZeroCopy;
    };
    // A buffer of the buffered path: room for mSize bytes, never cleared (every chunk is read into it whole
    // before it is sent).
    struct Buffer {
        std::shared_ptr<std::uint8_t[]> mBytes;
        std::size_t mSize = 0;
    };
    // A chunk read ahead for the buffered path, or the error that takes its place.
    struct Prepared {
        std::uint64_t mOffset;
        std::uint64_t mLength;
        Buffer mBuffer;
        std::optional<Messages::Message> mError;
    };

    void OnStarted(std::expected<SendingTransfer, Messages::Message>&& aTransfer);
    // Sends whatever may go now: the next chunk while the window is open, EOS after the last acknowledgement.
    void Pump();
    bool WindowOpen() const;
    // Reads the chunk at mPrepareOffset ahead, on the file workers; with aLength, the chunk at mNextOffset, whose
    // length is known already.
    void Prepare(std::optional<std::uint64_t> aLength = std::nullopt);
    void SendBuffered(Prepared&& aPrepared);
    void SendZeroCopy(std::uint64_t aLength);
    void OnWritten(const std::error_code& aError);
    void Listen();
    void OnAnswer(rd::expected<Messages::Message, std::error_code>&& aAnswer);
    void UpdateWindow(const Chunk& aChunk, Clock::time_point aNow);
    // Raises the error here, sends it in place of the next chunk, and ends the conversation.
    void Fail(Messages::Message&& aError);
    // Ends the conversation without a word: the connection is broken or the peer has already given up.
    void Stop();
    Messages::Contents::ContentPeer Peer() const;

    ManagerFilesTransfer& mFiles;
    ManagerPeers& mPeers;
    IContextHandler& mContextHandler;
    TCP::Clients::TCPClient mClient;
    Messages::Message mRequest;
    bool mZeroCopy;
    Keep mKeep;

    SendingTransfer mTransfer;
    // The next chunk to go on the wire starts here; the next one to read ahead at mPrepareOffset.
    std::uint64_t mNextOffset = 0;
    std::uint64_t mPrepareOffset = 0;
    std::deque<Chunk> mInFlight;
    std::uint64_t mBytesInFlight = 0;
    std::uint64_t mLargestChunk = 0;
    bool mWriting = false;
    bool mReading = false;
    bool mPreparing = false;
    bool mEnded = false;
    std::optional<Prepared> mPrepared;
    // An error that waits for the write in progress.
    std::optional<Messages::Message> mPendingError;
    // Buffers of the buffered path, reused from chunk to chunk.
    std::vector<Buffer> mSpareBuffers;

    std::uint64_t mWindow = 0;
    double mRate = 0;
    std::optional<Clock::duration> mMinDelay;
    std::optional<Clock::time_point> mLastAck;
};

} // namespace IPC::Networking::Managers::Files
