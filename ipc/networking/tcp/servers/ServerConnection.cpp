#include "ipc/networking/tcp/servers/ServerConnection.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/tcp/detail/Conversation.hpp"
#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "ipc/utilities/files/FileHandle.hpp"
#include "ipc/utilities/files/IncrementalChecksum.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::TCP::Servers {

using Messages::Message;
using Packets::TypeMessage;

namespace {

constexpr std::size_t BufferCount = 2;

Message MakeAck() {
    return Message(new Messages::MessageEmpty<Messages::IMessage, TypeMessage::ACK>());
}

Message CopyError(const Message& aError) {
    return Message(new Messages::MessageError(aError.As<Messages::MessageError>().GetContent()));
}

} // namespace

ServerConnection::ServerConnection(ServerDispatcher& aDispatcher, Managers::Files::ManagerFilesTransfer& aFiles,
                                   IContextHandler& aContextHandler, Clients::TCPClient aClient, std::uint64_t aStream)
    : mDispatcher(aDispatcher), mFiles(aFiles), mContextHandler(aContextHandler), mClient(std::move(aClient)),
      mBinding(aStream) {}

void ServerConnection::Start() {
    try {
        mIp = mClient.GetRemoteAddress();
    } catch (const std::system_error& aError) {
        // Reset right after the accept: nothing to talk to.
        IPC_LOG("{}", aError.code());
        return;
    }
    ReadNext();
}

void ServerConnection::ReadNext() {
    if (mEnded) {
        return;
    }
    // After a chunk the sender may have to read the next one from its disk first: the wait allows for a chunk's
    // worth of bytes at the least rate.
    mClient.ReceiveMetadata(
        [self = shared_from_this()](rd::expected<Packets::Metadata, std::error_code>&& aMetadata) {
            if (!aMetadata) {
                // Logged where it was read.
                self->End();
                return;
            }
            self->OnMetadata(*aMetadata);
        },
        mLastChunk);
}

void ServerConnection::OnMetadata(const Packets::Metadata& aMetadata) {
    if (aMetadata.GetType() == TypeMessage::RESPONSE_FILE_DATA) {
        OnData(aMetadata);
        return;
    }
    mLastChunk = 0;
    mHeld = aMetadata;
    Resume();
}

bool ServerConnection::Busy() const {
    return mReading || mWriting || !mPieces.empty() || !mAnswers.empty() || mAnswering;
}

void ServerConnection::Resume() {
    if (!mHeld || Busy() || mEnded) {
        return;
    }
    const auto metadata = *mHeld;
    mHeld.reset();
    mClient.ReceiveBody(metadata, [self = shared_from_this()](rd::expected<Message, std::error_code>&& aResult) {
        if (!aResult) {
            IPC_LOG_PEER(self->mIp, "{}", aResult.error());
            self->End();
            return;
        }
        self->OnMessage(*aResult);
    });
}

void ServerConnection::OnMessage(Message& aReceived) {
    if (!aReceived.HasMessage()) {
        IPC_LOG_PEER(mIp, "Dropped a packet without a message");
        End();
        return;
    }
    if (aReceived.GetType() == TypeMessage::EROR) {
        const auto text = Detail::ErrorText(aReceived);
        IPC_LOG_PEER(mIp, "Error: {}", Utilities::PeerText(text));
        // The sender's last word on the transfer this connection carries (or names, before its first chunk).
        mFiles.EndReceiving(mBinding, mBinding.mGuid.value_or(aReceived.GetGUID()), mIp, text);
        mFinished = true;
        End();
        return;
    }
    if (aReceived.GetType() == TypeMessage::EOS) {
        mFinished = true;
        End();
        return;
    }
    // A throwing step unwinds this handler, which holds the only reference to the conversation besides the
    // pending operations: the conversation ends and the connection closes.
    auto answer = mDispatcher.Dispatch(aReceived);
    mClient.Send(answer, [self = shared_from_this()](std::error_code aError) {
        if (aError) {
            IPC_LOG_PEER(self->mIp, "{}", aError);
            self->End();
            return;
        }
        self->ReadNext();
    });
}

void ServerConnection::OnData(const Packets::Metadata& aMetadata) {
    const auto size = aMetadata.GetSize();
    mLastChunk = 0;
    if (mRefusal) {
        // Every chunk after a refusal: answered alike, and only logged.
        IPC_LOG_PEER(mIp, "Refused {} more bytes of file data from '{}'", size, mIp);
        *AddAnswer() = CopyError(*mRefusal);
        SendAnswers();
        Discard(size);
        return;
    }
    if (auto stranger = mFiles.RefuseStranger(aMetadata.GetGUID(), mIp)) {
        // Nothing is owed to an address that never introduced itself: a line in the log, and the connection ends.
        IPC_LOG_PEER(mIp, "{}", Utilities::PeerText(Detail::ErrorText(*stranger)));
        End();
        return;
    }
    auto accepted = mFiles.BeginChunk(mBinding, aMetadata.GetGUID(), size, mIp);
    if (!accepted) {
        Refuse(std::move(accepted.error()), aMetadata.GetGUID());
        Discard(size);
        return;
    }
    mLastChunk = size;
    auto chunk = std::make_shared<Chunk>();
    chunk->mReceiving = std::move(*accepted);
    chunk->mAnswer = AddAnswer();
    mReading = std::move(chunk);
    if (mBuffers.empty()) {
        mBuffers.resize(BufferCount);
    }
    ReadPiece();
}

void ServerConnection::Refuse(Message&& aRefusal, const Utilities::GUID& aGuid) {
    const auto& content = aRefusal.As<Messages::MessageError>().GetContent();
    IPC_LOG_PEER(mIp, "Refused file data from '{}': {}", mIp, content.GetMessage());
    // Raised once per connection: every later chunk on it is refused alike. Data of a transfer that one of the
    // two ends cancelled is no error here: its end is raised already.
    if (!mFiles.IsClosed(aGuid)) {
        mContextHandler.OnError(content);
    }
    mRefusal = CopyError(aRefusal);
    *AddAnswer() = std::move(aRefusal);
    SendAnswers();
}

void ServerConnection::ReadPiece() {
    if (mEnded || !mReading) {
        return;
    }
    auto& chunk = *mReading;
    const auto left = chunk.mReceiving.mLength - chunk.mRead;
    const auto free = std::ranges::find_if(mBuffers, [](const Buffer& aBuffer) { return aBuffer.mFree; });
    if (free == mBuffers.end()) {
        // Both buffers are on their way to the disk: the next piece waits for one of them.
        mWaitingForBuffer = true;
        return;
    }
    const auto buffer = static_cast<std::size_t>(free - mBuffers.begin());
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, PieceSize));
    if (free->mSize < length) {
        // Grown to the pieces the chunks need, so that a connection that only ever carries small files holds
        // no more than they take.
        free->mBytes = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        free->mSize = length;
    }
    free->mFree = false;
    if (length == 0) {
        // An empty chunk still takes its turn in the queue, so that it is answered in order.
        OnPiece(buffer, 0);
        return;
    }
    mClient.ReadInto(asio::buffer(free->mBytes.get(), length),
                     [self = shared_from_this(), buffer, length](std::error_code aError) {
                         if (aError) {
                             IPC_LOG_PEER(self->mIp, "{}", aError);
                             self->mBuffers[buffer].mFree = true;
                             self->mReading.reset();
                             self->End();
                             return;
                         }
                         self->OnPiece(buffer, length);
                     });
}

void ServerConnection::OnPiece(std::size_t aBuffer, std::size_t aLength) {
    auto chunk = mReading;
    mPieces.push_back(Piece{chunk, chunk->mReceiving.mOffset + chunk->mRead, aLength, aBuffer});
    chunk->mRead += aLength;
    WriteNext();
    if (chunk->mRead < chunk->mReceiving.mLength) {
        ReadPiece();
        return;
    }
    // The whole body is here; the next packet may come while it is written.
    mReading.reset();
    ReadNext();
}

void ServerConnection::WriteNext() {
    while (!mWriting && !mPieces.empty()) {
        const auto piece = mPieces.front();
        if (piece.mChunk->mFailed) {
            // Refused after an earlier chunk failed: nothing of it is written.
            mPieces.pop_front();
            mBuffers[piece.mBuffer].mFree = true;
            continue;
        }
        mWriting = true;
        mFiles.GetFileWorkers().Run(
            mClient.GetExecutor(),
            [file = piece.mChunk->mReceiving.mFile, checksum = piece.mChunk->mReceiving.mChecksum,
             data = mBuffers[piece.mBuffer].mBytes.get(), piece] {
                const std::span<const std::uint8_t> bytes(data, piece.mLength);
                std::size_t written = 0;
                auto error = file->WriteAt(piece.mOffset, bytes, written);
                // Hashed here, off the connection's thread, while the piece is still in memory.
                if (!error && checksum) {
                    checksum->Feed(piece.mOffset, bytes);
                }
                return error;
            },
            [self = shared_from_this(), piece](std::error_code&& aError) { self->OnWritten(piece, aError); });
    }
}

void ServerConnection::OnWritten(const Piece& aPiece, const std::error_code& aError) {
    mWriting = false;
    mPieces.pop_front();
    mBuffers[aPiece.mBuffer].mFree = true;
    auto& chunk = *aPiece.mChunk;
    if (aError) {
        FailFrom(chunk, mFiles.WriteFailed(chunk.mReceiving, aError));
    } else if (!chunk.mFailed) {
        chunk.mWritten += aPiece.mLength;
        if (chunk.mWritten == chunk.mReceiving.mLength && chunk.mRead == chunk.mReceiving.mLength) {
            Complete(chunk);
        }
    }
    WriteNext();
    if (mWaitingForBuffer) {
        mWaitingForBuffer = false;
        ReadPiece();
    }
    Resume();
}

void ServerConnection::Complete(Chunk& aChunk) {
    auto request = mFiles.EndChunk(aChunk.mReceiving);
    if (!request) {
        // Cancelled here or asked for again while it was written: its bytes are on disk, but it is refused.
        FailFrom(aChunk, std::move(request.error()));
        return;
    }
    mFiles.ReportReceived(mIp, *request);
    mFiles.FinishReceiving(mIp, *request);
    if (request->GetOffset() >= request->GetSize()) {
        // Its transfer is whole: the connection may carry the next answer, which binds it anew (a sender that knows
        // this sends it only after this chunk's acknowledgement; see Security::FollowingAnswers).
        mBinding = Managers::Files::StreamBinding(mBinding.mStream);
    }
    *aChunk.mAnswer = MakeAck();
    SendAnswers();
}

void ServerConnection::FailFrom(Chunk& aChunk, Message&& aError) {
    const auto& content = aError.As<Messages::MessageError>().GetContent();
    IPC_LOG_PEER(mIp, "Refused file data from '{}': {}", mIp, content.GetMessage());
    if (!mRefusal) {
        if (!mFiles.IsClosed(aChunk.mReceiving.mGuid)) {
            mContextHandler.OnError(content);
        }
        mRefusal = CopyError(aError);
    }
    aChunk.mFailed = true;
    *aChunk.mAnswer = std::move(aError);
    // The chunks accepted after it are refused alike, whatever of them has arrived.
    for (auto& piece : mPieces) {
        if (!piece.mChunk->mFailed) {
            piece.mChunk->mFailed = true;
            *piece.mChunk->mAnswer = CopyError(*mRefusal);
        }
    }
    if (mReading && !mReading->mFailed) {
        mReading->mFailed = true;
        *mReading->mAnswer = CopyError(*mRefusal);
    }
    SendAnswers();
}

void ServerConnection::Discard(std::uint64_t aLeft) {
    if (mEnded) {
        return;
    }
    if (aLeft == 0) {
        ReadNext();
        return;
    }
    if (!mDiscard) {
        mDiscard = std::make_unique_for_overwrite<std::uint8_t[]>(DiscardSize);
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(aLeft, DiscardSize));
    mClient.ReadInto(asio::buffer(mDiscard.get(), length),
                     [self = shared_from_this(), left = aLeft - length](std::error_code aError) {
                         if (aError) {
                             IPC_LOG_PEER(self->mIp, "{}", aError);
                             self->End();
                             return;
                         }
                         self->Discard(left);
                     });
}

std::shared_ptr<std::optional<Message>> ServerConnection::AddAnswer() {
    mAnswers.push_back(std::make_shared<std::optional<Message>>());
    return mAnswers.back();
}

void ServerConnection::SendAnswers() {
    if (mAnswering || mAnswers.empty() || !mAnswers.front()->has_value()) {
        return;
    }
    auto answer = std::move(**mAnswers.front());
    mAnswers.pop_front();
    mAnswering = true;
    mClient.Send(answer, [self = shared_from_this()](std::error_code aError) {
        self->mAnswering = false;
        if (aError) {
            IPC_LOG_PEER(self->mIp, "{}", aError);
            self->End();
            return;
        }
        self->SendAnswers();
        self->Resume();
    });
}

void ServerConnection::End() {
    if (mEnded) {
        return;
    }
    mEnded = true;
    mHeld.reset();
    // A stream that broke off before its sender's EOS (the sender quit, say): the transfer is over.
    if (!mFinished && mBinding.mGuid) {
        mFiles.EndReceiving(mBinding, *mBinding.mGuid, mIp, std::nullopt);
    }
    // Pieces already read still go to the disk; no answer goes out any more.
    mClient.Close();
}

} // namespace IPC::Networking::TCP::Servers
