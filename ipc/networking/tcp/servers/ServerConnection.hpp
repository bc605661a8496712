#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::TCP::Servers {

class ServerDispatcher;

// The conversation on one accepted connection: receive, answer, repeat, until the peer sends EOS or an error,
// or the connection fails. Every message but file data goes to the dispatcher and is answered at once.
//
// File data is streamed to disk: each chunk's metadata is checked (ManagerFilesTransfer::BeginChunk) before any
// of its body is read, and the body is read in pieces of up to PieceSize into one of two buffers while the other is
// written by the file workers, so the next piece (and the next chunk) arrives while the last one is written. Each
// piece costs a hand-off to a file worker and back (wake-ups, a write, the checksum's turn), so pieces are large:
// a buffer grows to the largest piece its connection's chunks have needed, at most PieceSize. A
// chunk is acknowledged once all of it is written; answers go out in the order of their chunks. A refused chunk
// is read and dropped, never written, and answered with the refusal; so is every chunk after a refusal or a
// failed write on the same connection. Data from an address that is not a peer ends the connection. Once a transfer
// is whole, the connection is free for the next one: its first chunk binds it anew.
//
// Everything runs on the connection's strand; the object lives as long as an operation of it is pending.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    static constexpr std::size_t PieceSize = 2 * 1024 * 1024;
    static constexpr std::size_t DiscardSize = 16 * 1024;

    ServerConnection(ServerDispatcher& aDispatcher, Managers::Files::ManagerFilesTransfer& aFiles,
                     IContextHandler& aContextHandler, Clients::TCPClient aClient, std::uint64_t aStream);

    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void Start();

private:
    // One received chunk on its way to the disk.
    struct Chunk {
        Managers::Files::ReceivingChunk mReceiving;
        std::uint64_t mRead = 0;
        std::uint64_t mWritten = 0;
        bool mFailed = false;
        // Where its answer waits in mAnswers.
        std::shared_ptr<std::optional<Messages::Message>> mAnswer;
    };
    // Room for mSize bytes, grown to the largest piece its connection's chunks needed; free unless a piece in it is
    // being read or written.
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> mBytes;
        std::size_t mSize = 0;
        bool mFree = true;
    };
    struct Piece {
        std::shared_ptr<Chunk> mChunk;
        std::uint64_t mOffset;
        std::size_t mLength;
        std::size_t mBuffer;
    };

    void ReadNext();
    void OnMetadata(const Packets::Metadata& aMetadata);
    void OnMessage(Messages::Message& aReceived);
    // Handles a non-data message once every chunk before it is written and answered.
    void Resume();
    bool Busy() const;

    void OnData(const Packets::Metadata& aMetadata);
    void Refuse(Messages::Message&& aRefusal, const Utilities::GUID& aGuid);
    void ReadPiece();
    void OnPiece(std::size_t aBuffer, std::size_t aLength);
    void WriteNext();
    void OnWritten(const Piece& aPiece, const std::error_code& aError);
    void Complete(Chunk& aChunk);
    // A chunk that cannot be written: it and every chunk after it on this connection are refused.
    void FailFrom(Chunk& aChunk, Messages::Message&& aError);
    void Discard(std::uint64_t aLeft);

    std::shared_ptr<std::optional<Messages::Message>> AddAnswer();
    void SendAnswers();
    void End();

    ServerDispatcher& mDispatcher;
    Managers::Files::ManagerFilesTransfer& mFiles;
    IContextHandler& mContextHandler;
    Clients::TCPClient mClient;
    std::string mIp;
    Managers::Files::StreamBinding mBinding;
    bool mEnded = false;
    // The sender ended the conversation itself (EOS or its error).
    bool mFinished = false;
    // Set after the first refusal or failed write: the rest of the stream is refused.
    std::optional<Messages::Message> mRefusal;

    // The chunk whose body is being read, and the metadata of a message that waits for the chunks before it.
    std::shared_ptr<Chunk> mReading;
    // The length of the last accepted chunk (0 after anything else).
    std::uint64_t mLastChunk = 0;
    std::optional<Packets::Metadata> mHeld;
    bool mWaitingForBuffer = false;

    std::vector<Buffer> mBuffers;
    std::deque<Piece> mPieces;
    bool mWriting = false;
    std::unique_ptr<std::uint8_t[]> mDiscard;

    std::deque<std::shared_ptr<std::optional<Messages::Message>>> mAnswers;
    bool mAnswering = false;
};

} // namespace IPC::Networking::TCP::Servers
