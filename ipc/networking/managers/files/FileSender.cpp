#include "ipc/networking/managers/files/FileSender.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ipc/models/Progress.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/tcp/detail/Conversation.hpp"
#include "ipc/utilities/files/FileHandle.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers::Files {

using Messages::Message;
using Packets::TypeMessage;

namespace {

Message MakeError(const std::string& aText) {
    return Message(new Messages::MessageError(Messages::Contents::ContentError(aText)));
}

} // namespace

FileSender::FileSender(ManagerFilesTransfer& aFiles, ManagerPeers& aPeers, IContextHandler& aContextHandler,
                       TCP::Clients::TCPClient aClient, Message aRequest, bool aZeroCopy, Keep aKeep)
    : mFiles(aFiles), mPeers(aPeers), mContextHandler(aContextHandler), mClient(std::move(aClient)),
      mRequest(std::move(aRequest)), mZeroCopy(aZeroCopy), mKeep(std::move(aKeep)) {}

void FileSender::Start() {
    // Nothing goes to an address that never introduced itself: one line here, and the conversation ends.
    if (auto refused = mFiles.RefuseStranger(mRequest.GetGUID(), mRequest.GetIP())) {
        IPC_LOG("{}", TCP::Detail::ErrorText(*refused));
        mClient.Close();
        return;
    }
    mFiles.GetFileWorkers().Run(
        mClient.GetExecutor(),
        [self = shared_from_this()] { return self->mFiles.StartSending(self->mRequest.GetGUID()); },
        [self = shared_from_this()](std::expected<SendingTransfer, Message>&& aTransfer) {
            self->OnStarted(std::move(aTransfer));
        });
}

void FileSender::OnStarted(std::expected<SendingTransfer, Message>&& aTransfer) {
    if (!aTransfer) {
        Fail(std::move(aTransfer.error()));
        return;
    }
    mTransfer = std::move(*aTransfer);
    mNextOffset = mTransfer.mOffset;
    mPrepareOffset = mTransfer.mOffset;
    Pump();
}

void FileSender::Pump() {
    if (mEnded || mWriting) {
        return;
    }
    if (mNextOffset >= mTransfer.mSize) {
        if (mInFlight.empty()) {
            mEnded = true;
            // Nothing of this conversation is pending any more: the connection may carry the next answer at once.
            if (mKeep && mClient.TakesFollowingAnswers() && mKeep(mClient)) {
                return;
            }
            Message eos(new Messages::MessageEmpty<Messages::IMessage, TypeMessage::EOS>());
            // The conversation is over once EOS is out; the connection goes with the last handle.
            mClient.Send(eos, [self = shared_from_this()](std::error_code) {});
        }
        return;
    }
    if (!WindowOpen()) {
        return;
    }
    if (mZeroCopy && !mPreparing && !mPrepared) {
        auto length = mFiles.NextChunk(mTransfer, mNextOffset);
        if (!length) {
            Fail(std::move(length.error()));
            return;
        }
        if (mNextOffset + *length < mTransfer.mSize) {
            SendZeroCopy(*length);
            return;
        }
        // The last chunk is read first: the kernel reads a sent page only when it leaves, so a file truncated
        // meanwhile would send zeros, and this chunk would complete the receiver's copy with them.
        Prepare(*length);
        return;
    }
    if (mPrepared) {
        auto prepared = std::move(*mPrepared);
        mPrepared.reset();
        if (prepared.mError) {
            Fail(std::move(*prepared.mError));
            return;
        }
        SendBuffered(std::move(prepared));
        // The next chunk is read while this one is on the wire.
        Prepare();
        return;
    }
    Prepare();
}

bool FileSender::WindowOpen() const {
    return mInFlight.size() < MinChunksInFlight || mBytesInFlight < mWindow;
}

void FileSender::Prepare(std::optional<std::uint64_t> aLength) {
    if (mPreparing || mPrepared || mEnded) {
        return;
    }
    if (aLength) {
        mPrepareOffset = mNextOffset;
    } else if (mZeroCopy || mPrepareOffset >= mTransfer.mSize) {
        return;
    }
    const auto offset = mPrepareOffset;
    auto length = aLength ? std::expected<std::uint64_t, Message>(*aLength) : mFiles.NextChunk(mTransfer, offset);
    if (!length) {
        mPrepared = Prepared{offset, 0, {}, std::move(length.error())};
        Pump();
        return;
    }
    mPrepareOffset = offset + *length;
    mPreparing = true;
    Buffer buffer;
    if (!mSpareBuffers.empty()) {
        buffer = std::move(mSpareBuffers.back());
        mSpareBuffers.pop_back();
    }
    struct Read {
        Buffer mBuffer;
        bool mComplete;
    };
    mFiles.GetFileWorkers().Run(
        mClient.GetExecutor(),
        [file = mTransfer.mFile, buffer = std::move(buffer), offset, length = *length]() mutable {
            // Grown only when the chunks grow, into a new buffer (the old bytes are not worth copying); no buffer is
            // cleared: zeroing megabytes that the read overwrites cost as much as the read.
            if (buffer.mSize < length) {
                buffer.mBytes = std::make_shared_for_overwrite<std::uint8_t[]>(length);
                buffer.mSize = length;
            }
            const auto read = file->ReadAt(offset, std::span(buffer.mBytes.get(), length));
            return Read{std::move(buffer), read && *read == length};
        },
        [self = shared_from_this(), offset, length = *length](Read&& aRead) {
            self->mPreparing = false;
            if (aRead.mComplete) {
                self->mPrepared = Prepared{offset, length, std::move(aRead.mBuffer), std::nullopt};
            } else {
                // A file that shrank since it was opened: its missing bytes must not go out as zeros.
                self->mSpareBuffers.push_back(std::move(aRead.mBuffer));
                self->mPrepared = Prepared{
                    offset, 0, Buffer{},
                    MakeError(fmt::format("Could not read the file '{}'!", self->mTransfer.mFile->GetPath().native()))};
            }
            self->Pump();
        });
}

void FileSender::SendBuffered(Prepared&& aPrepared) {
    mWriting = true;
    mInFlight.push_back(Chunk{aPrepared.mOffset, aPrepared.mLength, std::nullopt, false});
    mBytesInFlight += aPrepared.mLength;
    mLargestChunk = std::max(mLargestChunk, aPrepared.mLength);
    mNextOffset = aPrepared.mOffset + aPrepared.mLength;
    auto buffer = std::move(aPrepared.mBuffer);
    auto bytes = buffer.mBytes;
    mClient.SendFileData(mTransfer.mGuid, std::move(bytes), aPrepared.mLength,
                         [self = shared_from_this(), buffer = std::move(buffer)](std::error_code aError) mutable {
                             self->mSpareBuffers.push_back(std::move(buffer));
                             self->OnWritten(aError);
                         });
    Listen();
}

void FileSender::SendZeroCopy(std::uint64_t aLength) {
    mWriting = true;
    mInFlight.push_back(Chunk{mNextOffset, aLength, std::nullopt, true});
    mBytesInFlight += aLength;
    mLargestChunk = std::max(mLargestChunk, aLength);
    const auto offset = mNextOffset;
    mNextOffset += aLength;
    mClient.SendFileData(
        mTransfer.mGuid, mTransfer.mFile->GetDescriptor(), offset, aLength,
        [self = shared_from_this(), file = mTransfer.mFile](std::error_code aError) { self->OnWritten(aError); });
    Listen();
}

void FileSender::OnWritten(const std::error_code& aError) {
    mWriting = false;
    if (aError) {
        if (aError == asio::error::eof && !mEnded) {
            // The file ended in the middle of a chunk whose length was already sent: no error can follow it on
            // this connection, so it is only raised here.
            const Messages::Contents::ContentError error(
                fmt::format("Could not read the file '{}'!", mTransfer.mFile->GetPath().native()));
            IPC_LOG("Message: {}", error.GetMessage());
            mContextHandler.OnError(error);
            mFiles.EndSending(mTransfer, error.GetMessage());
        } else if (!mEnded) {
            mFiles.EndSending(mTransfer, fmt::format("The connection to '{}' broke off!", mRequest.GetIP()));
        }
        Stop();
        return;
    }
    // The chunk just written is the newest in flight, unless its ACK came before this completion ran.
    if (!mInFlight.empty() && mInFlight.back().mOffset + mInFlight.back().mLength == mNextOffset) {
        mInFlight.back().mWritten = Clock::now();
    }
    if (mPendingError) {
        auto error = std::move(*mPendingError);
        mPendingError.reset();
        Fail(std::move(error));
        return;
    }
    Pump();
}

void FileSender::Listen() {
    if (mReading || mEnded || mInFlight.empty()) {
        return;
    }
    mReading = true;
    // The receiver answers once it has taken in every chunk before the answer.
    mClient.Receive([self = shared_from_this()](
                        rd::expected<Message, std::error_code>&& aAnswer) { self->OnAnswer(std::move(aAnswer)); },
                    mBytesInFlight);
}

void FileSender::OnAnswer(rd::expected<Message, std::error_code>&& aAnswer) {
    mReading = false;
    if (mEnded) {
        return;
    }
    // A failed connection, or the receiver's error: logged, and the conversation ends without EOS.
    std::optional<std::string> refusal;
    if (aAnswer && aAnswer->HasMessage() && aAnswer->GetType() == TypeMessage::EROR) {
        refusal = TCP::Detail::ErrorText(*aAnswer);
    }
    if (!TCP::Detail::TakeAnswer(std::move(aAnswer))) {
        mFiles.EndSending(mTransfer,
                          refusal.value_or(fmt::format("The connection to '{}' broke off!", mRequest.GetIP())));
        Stop();
        return;
    }
    if (mInFlight.empty()) {
        IPC_LOG("An answer for the file request with GUID '{}' came with no chunk waiting for it", mTransfer.mGuid);
        Stop();
        return;
    }
    const auto chunk = mInFlight.front();
    mInFlight.pop_front();
    mBytesInFlight -= chunk.mLength;
    const auto now = Clock::now();
    UpdateWindow(chunk, now);
    const auto acknowledged = chunk.mOffset + chunk.mLength;
    if (chunk.mZeroCopy) {
        // Its pages were read as they left: a file that shrank meanwhile may have sent zeros in this chunk.
        const auto size = mTransfer.mFile->Size();
        if (!size || *size < acknowledged) {
            Fail(MakeError(fmt::format("Could not read the file '{}'!", mTransfer.mFile->GetPath().native())));
            return;
        }
    }
    // A transfer cancelled (or asked for again) here reports no more progress; its next chunk is refused.
    if (mFiles.Acknowledged(mTransfer, acknowledged)) {
        const auto current = static_cast<double>(acknowledged);
        const auto total = static_cast<double>(mTransfer.mSize);
        mContextHandler.OnSendProgressFile(Peer(), Models::Progress(Models::Progress::Type::SEND, current, total,
                                                                    current / total * 100.0, mTransfer.mGuid));
    }
    Pump();
    Listen();
}

void FileSender::UpdateWindow(const Chunk& aChunk, Clock::time_point aNow) {
    if (mLastAck) {
        const auto seconds = std::chrono::duration<double>(aNow - *mLastAck).count();
        if (seconds > 0) {
            const auto sample = static_cast<double>(aChunk.mLength) / seconds;
            mRate = mRate == 0 ? sample : 0.75 * mRate + 0.25 * sample;
        }
    }
    mLastAck = aNow;
    if (aChunk.mWritten) {
        const auto delay = aNow - *aChunk.mWritten;
        mMinDelay = mMinDelay ? std::min(*mMinDelay, delay) : delay;
    }
    if (mRate > 0 && mMinDelay) {
        // What the link holds between a chunk leaving this machine and its acknowledgement, plus the chunk that
        // goes out meanwhile.
        const auto held = mRate * std::chrono::duration<double>(*mMinDelay).count();
        mWindow = std::min<std::uint64_t>(WindowCap, static_cast<std::uint64_t>(held) + mLargestChunk);
    }
}

void FileSender::Fail(Message&& aError) {
    if (mEnded) {
        return;
    }
    if (mWriting) {
        mPendingError = std::move(aError);
        return;
    }
    mEnded = true;
    const auto& content = aError.As<Messages::MessageError>().GetContent();
    // A transfer that one of the two ends cancelled is no error here: its end is raised already.
    if (!mFiles.IsClosed(mRequest.GetGUID())) {
        mContextHandler.OnError(content);
        mFiles.EndSending(mTransfer, content.GetMessage());
    }
    IPC_LOG("Message: {}", content.GetMessage());
    aError.SetIP(mRequest.GetIP());
    // Names the transfer for a receiver whose connection has not carried a chunk yet.
    aError.As<Messages::MessageError>().SetGUID(mRequest.GetGUID());
    // The error is the last packet: whatever the receiver still answers is of no interest.
    mClient.Send(aError, [self = shared_from_this()](std::error_code) { self->mClient.Close(); });
}

void FileSender::Stop() {
    mEnded = true;
    mClient.Close();
}

Messages::Contents::ContentPeer FileSender::Peer() const {
    try {
        return mPeers.GetPeer(mRequest.GetIP());
    } catch (const std::out_of_range&) {
        // Left the peer table during the transfer: still named by its address.
        Messages::Contents::ContentPeer peer;
        peer.SetIp(mRequest.GetIP());
        return peer;
    }
}

} // namespace IPC::Networking::Managers::Files
