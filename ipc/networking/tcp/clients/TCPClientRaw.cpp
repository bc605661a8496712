/*
 * Drives one TCP socket: connecting, reading, writing, sending file ranges and the TLS handshake,
 * each under a deadline. Reads and buffer writes go through StartRead and StartWrite, which move
 * to the strand, arm a deadline, run the operation on the TLS stream or the plain socket, and pass
 * the outcome through Finish to the callback. There is one deadline record for each direction, so
 * at most one read and one write may be pending at a time. A connect borrows the write deadline
 * and a handshake the read deadline. Pending operations hold a shared pointer to the object, while
 * timers hold a weak one.
 */
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

#include "ipc/networking/security/FollowingAnswers.hpp"
#include "ipc/networking/security/Identity.hpp"
#include "ipc/networking/tcp/ConnectionRegistry.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::TCP::Clients {

namespace {

// Reads and writes of bodies in steps of up to this many bytes: asio's own step (64 KiB) makes
// a system call and a turn of the composed operation for every 64 KiB of a file chunk.
std::size_t LargeSteps(const std::error_code& aError, std::size_t) {
    // As asio's completion condition, this gives the most bytes the next step may move, and 0 ends
    // the operation. The operation also ends when its buffers are used up, so a large value cannot
    // overrun them.
    return aError ? 0 : 1024 * 1024;
}

// Small messages go out at once instead of waiting for the previous segment's ACK.
void SetNoDelay(asio::ip::tcp::socket& aSocket) {
    // A failure here only costs latency, so the connection goes on without the option.
    std::error_code ignored;
    aSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

} // namespace

// Both timers take the socket's executor, the strand, so their handlers never run at the same time
// as the socket's handlers.
TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext)
    : mContext(aContext), mSocket(asio::make_strand(aContext.GetContext())), mReadDeadline(mSocket.get_executor()),
      mWriteDeadline(mSocket.get_executor()) {}

TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext, Socket&& aSocket)
    : mContext(aContext), mSocket(std::move(aSocket)), mReadDeadline(mSocket.get_executor()),
      mWriteDeadline(mSocket.get_executor()) {
    SetNoDelay(mSocket);
    // Reset right after the accept, the peer is not known: the connection stays unconnected.
    std::error_code error;
    const auto remote = mSocket.remote_endpoint(error);
    // Left unconnected, the object makes GetRemoteAddress throw not_connected instead of giving
    // out an empty address.
    if (!error) {
        mRemoteAddress = remote.address();
        mConnected = true;
    }
}

// Pending reads and writes own a reference, so this runs only after they have completed; a timer
// still waiting finds its weak pointer expired. An object that was never tracked has an empty
// mRegistry and skips the removal.
TCPClientRaw::~TCPClientRaw() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
    if (auto registry = mRegistry.lock()) {
        registry->Remove(mId);
    }
}

// The time allowed grows with the size: zero bytes get PatienceMs, and a transfer of MinRate bytes
// gets 1000 ms more. Multiplying before dividing keeps the fraction of a second that a small
// transfer adds.
std::chrono::milliseconds TCPClientRaw::TimeoutFor(std::uint64_t aBytes) {
    return std::chrono::milliseconds(PatienceMs + aBytes * 1000 / MinRate);
}

void TCPClientRaw::Track(std::weak_ptr<ConnectionRegistry> aRegistry, std::uint64_t aId) {
    // Held weakly, so a connection does not keep its registry alive.
    mRegistry = std::move(aRegistry);
    mId = aId;
}

void TCPClientRaw::ConnectAsync(const std::string& aHost, unsigned short aPort, CallbackConnect&& aCallback) {
    auto self = shared_from_this();
    // aHost has to be a numeric address: make_address does no name lookup and throws on other
    // text.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(aHost), aPort);
    // Started here, on the caller's thread, not on the strand: a connect is a connection's first operation, and
    // a hop to an I/O thread would cost a text a thread's wake-up. The one thing that may reach the socket
    // meanwhile is an Abort from another thread (the registry making room): it waits for this start to be over.
    std::lock_guard lock(mStarting);
    if (mAborted) {
        asio::post(GetExecutor(),
                   [self, callback = std::move(aCallback)] { callback(asio::error::operation_aborted); });
        return;
    }
    // async_connect would open the socket itself, but no_delay can be set only on an open one.
    if (!mSocket.is_open()) {
        std::error_code error;
        mSocket.open(endpoint.protocol(), error);
        if (error) {
            // Out of descriptors, for example: the attempt fails as a connect
            // does, through the callback and never inside this call.
            asio::post(GetExecutor(), [self, error, callback = std::move(aCallback)] { callback(error); });
            return;
        }
    }
    SetNoDelay(mSocket);
    // An attempt that has not connected when the deadline passes is aborted.
    Arm(mWriteDeadline, std::chrono::milliseconds(ConnectTimeoutMs), false);
    mSocket.async_connect(endpoint, [self, endpoint, callback = std::move(aCallback)](const std::error_code& aError) {
        // Disarm rather than Finish: an attempt that ran out of time stays operation_aborted and
        // is not turned into timed_out, and the registry is not touched.
        self->Disarm(self->mWriteDeadline);
        if (!aError) {
            self->mRemoteAddress = endpoint.address();
            self->mConnected = true;
        }
        callback(aError);
    });
}

// Cancels first, so that pending operations complete as aborted, then shuts both directions down.
// The descriptor stays open until Close or the destructor. On a socket that is not open it returns
// without calling aCallback.
void TCPClientRaw::Disconnect(CallbackDisconnect&& aCallback) {
    if (!mSocket.is_open()) {
        return;
    }
    std::error_code cancelled;
    std::error_code shutdown;
    mSocket.cancel(cancelled);
    mSocket.shutdown(Socket::shutdown_both, shutdown);
    aCallback(cancelled, shutdown);
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aBytes, CallbackWrite&& aCallback) {
    // Shared ownership keeps the bytes at one address while the operation and its handler are
    // moved around.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(aBytes));
    StartWrite(
        bytes->size(), bytes,
        [bytes](auto& aSocket, auto&& aDone) {
            asio::async_write(aSocket, asio::buffer(*bytes), std::forward<decltype(aDone)>(aDone));
        },
        std::move(aCallback));
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aHead, std::vector<std::uint8_t> aBody,
                              CallbackWrite&& aCallback) {
    auto buffers = std::make_shared<std::array<std::vector<std::uint8_t>, 2>>();
    (*buffers)[0] = std::move(aHead);
    (*buffers)[1] = std::move(aBody);
    StartWrite(
        (*buffers)[0].size() + (*buffers)[1].size(), buffers,
        [buffers](auto& aSocket, auto&& aDone) {
            // Both buffers go out as one sequence, in order, without being joined into a new
            // block.
            const std::array<asio::const_buffer, 2> sequence{asio::buffer((*buffers)[0]), asio::buffer((*buffers)[1])};
            asio::async_write(aSocket, sequence, LargeSteps, std::forward<decltype(aDone)>(aDone));
        },
        std::move(aCallback));
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aHead, std::shared_ptr<const std::uint8_t[]> aBody,
                              std::size_t aLength, CallbackWrite&& aCallback) {
    auto head = std::make_shared<std::vector<std::uint8_t>>(std::move(aHead));
    using Kept = std::pair<std::shared_ptr<std::vector<std::uint8_t>>, std::shared_ptr<const std::uint8_t[]>>;
    // StartWrite keeps a single pointer, so head and body are tied together in one pair. The
    // length travels separately because a shared array does not know its size.
    auto kept = std::make_shared<Kept>(head, std::move(aBody));
    StartWrite(
        head->size() + aLength, kept,
        [kept, length = aLength](auto& aSocket, auto&& aDone) {
            const std::array<asio::const_buffer, 2> sequence{asio::buffer(*kept->first),
                                                             asio::buffer(kept->second.get(), length)};
            asio::async_write(aSocket, sequence, LargeSteps, std::forward<decltype(aDone)>(aDone));
        },
        std::move(aCallback));
}

// Only aCount bytes are read; aBytesAhead just lengthens the deadline. Waiting for 25 bytes of
// metadata behind a 10 MiB upload allows the time for 25 + 10485760 = 10485785 bytes. On failure
// the vector still has aCount elements, so its size says nothing about what arrived.
void TCPClientRaw::ReadAsync(std::size_t aCount, CallbackRead&& aCallback, std::uint64_t aBytesAhead) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(aCount);
    StartRead(
        aCount + aBytesAhead, bytes,
        [bytes](auto& aSocket, auto&& aDone) {
            asio::async_read(aSocket, asio::buffer(*bytes), std::forward<decltype(aDone)>(aDone));
        },
        [bytes, callback = std::move(aCallback)](std::error_code aError) { callback(std::move(*bytes), aError); });
}

void TCPClientRaw::ReadIntoAsync(asio::mutable_buffer aBuffer, CallbackReadInto&& aCallback) {
    StartRead(
        aBuffer.size(), nullptr,
        [aBuffer](auto& aSocket, auto&& aDone) {
            asio::async_read(aSocket, aBuffer, LargeSteps, std::forward<decltype(aDone)>(aDone));
        },
        std::move(aCallback));
}

// dispatch runs the lambda at once when the caller is already on the strand, so a read started
// from a handler needs no extra turn. aOperation is generic because it is called with either the
// TLS stream or the plain socket; which one is decided on the strand, when the read starts.
template <typename Operation>
void TCPClientRaw::StartRead(std::uint64_t aBytes, std::shared_ptr<void> aKeep, Operation&& aOperation,
                             CallbackReadInto&& aCallback) {
    asio::dispatch(GetExecutor(), [self = shared_from_this(), aBytes, keep = std::move(aKeep),
                                   operation = std::forward<Operation>(aOperation),
                                   callback = std::move(aCallback)]() mutable {
        self->Arm(self->mReadDeadline, TimeoutFor(aBytes), true);
        // The completion holds the buffers the operation reads into.
        auto done = [self, keep = std::move(keep), callback = std::move(callback)](const std::error_code& aError,
                                                                                   std::size_t) {
            callback(self->Finish(self->mReadDeadline, aError));
        };
        if (self->mTls) {
            operation(*self->mTls, std::move(done));
        } else {
            operation(self->mSocket, std::move(done));
        }
    });
}

// The counterpart of StartRead on the write deadline, so a read waiting for the peer does not
// disturb a write's time limit. aTransferred is passed on even after an error and may then be less
// than aBytes.
template <typename Operation>
void TCPClientRaw::StartWrite(std::uint64_t aBytes, std::shared_ptr<const void> aKeep, Operation&& aOperation,
                              CallbackWrite&& aCallback) {
    asio::dispatch(GetExecutor(),
                   [self = shared_from_this(), aBytes, keep = std::move(aKeep),
                    operation = std::forward<Operation>(aOperation), callback = std::move(aCallback)]() mutable {
                       self->Arm(self->mWriteDeadline, TimeoutFor(aBytes), true);
                       // The completion holds the buffers the operation writes from.
                       auto done = [self, keep = std::move(keep), callback = std::move(callback)](
                                       const std::error_code& aError, std::size_t aTransferred) {
                           callback(aTransferred, self->Finish(self->mWriteDeadline, aError));
                       };
                       if (self->mTls) {
                           operation(*self->mTls, std::move(done));
                       } else {
                           operation(self->mSocket, std::move(done));
                       }
                   });
}

// Sets the deadline of the operation about to start. Suppose the timer is waiting until second 5:
// an operation due at second 8 leaves it alone, and at 5 the handler waits again until 8. An
// operation due at second 3 replaces the wait, since 5 is later than 3.
void TCPClientRaw::Arm(Deadline& aDeadline, std::chrono::milliseconds aTimeout, bool aTimesOut) {
    aDeadline.mArmed = true;
    aDeadline.mTimesOut = aTimesOut;
    aDeadline.mTimeout = aTimeout;
    aDeadline.mDue = std::chrono::steady_clock::now() + aTimeout;
    // A wait that ends no later serves this deadline too: it looks again when it ends. So an operation costs
    // no timer call, except when a wait has to start or come forward.
    if (aDeadline.mWaiting && aDeadline.mTimer.expiry() <= aDeadline.mDue) {
        return;
    }
    Wait(aDeadline);
}

void TCPClientRaw::Wait(Deadline& aDeadline) {
    aDeadline.mWaiting = true;
    // Marks this wait as the current one. Moving the expiry cancels an older wait, but a handler
    // that was already queued still runs without an error; the number lets both kinds be
    // recognised as stale.
    const auto generation = ++aDeadline.mGeneration;
    // The handler holds only a weak pointer, so it remembers which deadline it serves instead of a
    // reference into an object that may be gone.
    const bool read = &aDeadline == &mReadDeadline;
    aDeadline.mTimer.expires_at(aDeadline.mDue);
    aDeadline.mTimer.async_wait([weak = weak_from_this(), read, generation](const std::error_code& aError) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& deadline = read ? self->mReadDeadline : self->mWriteDeadline;
        // A wait replaced by an earlier one.
        if (deadline.mGeneration != generation) {
            return;
        }
        deadline.mWaiting = false;
        // The last operation finished before the timer did. With mWaiting cleared, the next Arm
        // starts a new wait.
        if (aError || !deadline.mArmed) {
            return;
        }
        if (std::chrono::steady_clock::now() < deadline.mDue) {
            // Operations came and went meanwhile: the one pending now has a later deadline.
            self->Wait(deadline);
            return;
        }
        self->Expire(deadline);
    });
}

void TCPClientRaw::Disarm(Deadline& aDeadline) {
    // The timer is left running: the next Arm may make use of it, and otherwise it ends without
    // effect.
    aDeadline.mArmed = false;
}

// Ends an operation for its deadline and settles the error the callback sees. Expire sets
// mTimedOut and then closes the socket, so the aborted operations that follow, in either
// direction, are reported as timed_out. Only a success is passed on to the registry.
std::error_code TCPClientRaw::Finish(Deadline& aDeadline, std::error_code aError) {
    Disarm(aDeadline);
    if (aError == asio::error::operation_aborted && mTimedOut) {
        return std::make_error_code(std::errc::timed_out);
    }
    if (!aError) {
        if (auto registry = mRegistry.lock()) {
            registry->Touch(mId);
        }
    }
    return aError;
}

void TCPClientRaw::Expire(Deadline& aDeadline) {
    aDeadline.mArmed = false;
    if (aDeadline.mTimesOut) {
        // Set before Close, because Finish needs it to tell a timeout from a close that was asked
        // for.
        mTimedOut = true;
        std::error_code ignored;
        // Asked for while the socket is still open; if the peer is already gone, the error is
        // ignored and the log shows an empty address.
        const auto remote = mSocket.remote_endpoint(ignored);
        IPC_LOG("Closing the connection with {}: an operation did not complete within {} ms",
                remote.address().to_string(), aDeadline.mTimeout.count());
        Close();
        return;
    }
    // A connect that did not succeed in time completes as aborted.
    std::error_code ignored;
    // Unlike Close, this leaves the descriptor open and sets no timeout mark.
    mSocket.cancel(ignored);
}

// The progress of one file send, shared by the steps of ContinueFileWrite so that each resumes
// where the last one stopped.
struct TCPClientRaw::FileWrite {
    std::vector<std::uint8_t> mHead;
    std::size_t mHeadSent = 0;
    // Borrowed: nothing here closes the descriptor, and the caller has to keep it open until the
    // callback.
    int mFile;
    off_t mOffset;
    // Counts down while mLength stays fixed. With a head of 25 bytes sent, a length of 1000 and
    // 400 left, the callback reports 25 + (1000 - 400) = 625.
    std::size_t mLeft;
    std::size_t mLength;
    CallbackWrite mCallback;
};

void TCPClientRaw::WriteFileAsync(std::vector<std::uint8_t> aHead, int aFile, std::uint64_t aOffset,
                                  std::size_t aLength, CallbackWrite&& aCallback) {
    auto write = std::make_shared<FileWrite>(
        FileWrite{std::move(aHead), 0, aFile, static_cast<off_t>(aOffset), aLength, aLength, std::move(aCallback)});
    // Started from the strand, like every continuation: the socket is never touched from two threads.
    asio::dispatch(GetExecutor(), [self = shared_from_this(), write] {
        // sendfile hands file bytes straight to the socket, past the encryption, so a TLS
        // connection is turned down before anything is written.
        if (self->mTls) {
            write->mCallback(0, std::make_error_code(std::errc::operation_not_supported));
            return;
        }
        std::error_code error;
        // The loop calls send and sendfile directly; without this, a full socket buffer would
        // block the I/O thread instead of returning EAGAIN.
        self->mSocket.native_non_blocking(true, error);
        if (error) {
            write->mCallback(0, error);
            return;
        }
        // Armed once for head and data together; the steps that follow do not extend it.
        self->Arm(self->mWriteDeadline, TimeoutFor(write->mHead.size() + write->mLength), true);
        self->ContinueFileWrite(write);
    });
}

// Sends until the head and the file range are out or the socket is full, and in the latter case
// returns and is called again when the socket becomes writable. It must run on the strand.
void TCPClientRaw::ContinueFileWrite(const std::shared_ptr<FileWrite>& aWrite) {
    const int socket = mSocket.native_handle();
    // Captures by reference, so it may be used only during this call, never in the handler of the
    // wait below.
    const auto finish = [&](std::error_code aError) {
        aWrite->mCallback(aWrite->mHeadSent + (aWrite->mLength - aWrite->mLeft), Finish(mWriteDeadline, aError));
    };
    // The connection may have been closed between the wait's completion and this step.
    if (!mSocket.is_open()) {
        finish(asio::error::operation_aborted);
        return;
    }
    while (aWrite->mHeadSent < aWrite->mHead.size() || aWrite->mLeft > 0) {
        ssize_t sent = 0;
        // MSG_NOSIGNAL makes a closed peer show up as an error code instead of a SIGPIPE that
        // would end the process.
        if (aWrite->mHeadSent < aWrite->mHead.size()) {
            // The head waits for the data that follows it, so both leave in the same segments.
            sent = ::send(socket, aWrite->mHead.data() + aWrite->mHeadSent, aWrite->mHead.size() - aWrite->mHeadSent,
                          MSG_MORE | MSG_NOSIGNAL);
            if (sent > 0) {
                aWrite->mHeadSent += static_cast<std::size_t>(sent);
                continue;
            }
        } else {
            // sendfile advances mOffset itself and leaves the descriptor's own file position
            // alone, so only mLeft needs updating.
            sent = ::sendfile(socket, aWrite->mFile, &aWrite->mOffset, aWrite->mLeft);
            if (sent > 0) {
                aWrite->mLeft -= static_cast<std::size_t>(sent);
                continue;
            }
            // Zero bytes with some still wanted means the file is shorter than the announced
            // length.
            if (sent == 0) {
                finish(asio::error::eof);
                return;
            }
        }
        // Interrupted by a signal before anything was sent: the same step is tried again.
        if (errno == EINTR) {
            continue;
        }
        // The socket buffer is full. The progress stays in aWrite, which the handler shares, along
        // with a reference that keeps the connection alive.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            mSocket.async_wait(Socket::wait_write, [self = shared_from_this(), aWrite](const std::error_code& aError) {
                if (aError) {
                    aWrite->mCallback(aWrite->mHeadSent + (aWrite->mLength - aWrite->mLeft), aError);
                    return;
                }
                self->ContinueFileWrite(aWrite);
            });
            return;
        }
        finish(std::error_code(errno, std::system_category()));
        return;
    }
    finish({});
}

// aContext is captured by reference and has to live at least until the dispatched start has run.
// aPrepare, when given, sees the native TLS object after its creation and before the first
// handshake byte.
void TCPClientRaw::HandshakeAsync(asio::ssl::context& aContext, bool aServer, CallbackConnect&& aCallback,
                                  CallbackPrepare&& aPrepare) {
    asio::dispatch(GetExecutor(), [self = shared_from_this(), &aContext, aServer, callback = std::move(aCallback),
                                   prepare = std::move(aPrepare)]() mutable {
        try {
            // Once mTls is set, StartRead and StartWrite go through the stream, so no other read
            // or write should be started until the handshake has called back.
            self->mTls = std::make_unique<TlsStream>(self->mSocket, aContext.native_handle(), aServer);
        } catch (const std::system_error& aError) {
            callback(aError.code());
            return;
        }
        if (prepare) {
            prepare(self->mTls->GetNative());
        }
        // A peer that opens TLS and stalls holds the connection no longer than a read would.
        self->Arm(self->mReadDeadline, TimeoutFor(HandshakeBytes), true);
        self->mTls->HandshakeAsync([self, callback = std::move(callback)](const std::error_code& aError) {
            const auto error = self->Finish(self->mReadDeadline, aError);
            if (!error) {
                // mTls exists from the start of the handshake; only this flag says that it
                // succeeded.
                self->mEncrypted = true;
            }
            callback(error);
        });
    });
}

bool TCPClientRaw::TakesFollowingAnswers() const {
    // The order matters: mTls is null on a plain connection and must be tested before it is used.
    return mTls && mEncrypted && Security::AgreedFollowingAnswers(mTls->GetNative());
}

std::string TCPClientRaw::GetPeerFingerprint() const {
    // Before the handshake has succeeded there is no peer identity to report, and the result is an
    // empty string.
    if (!mTls || !mEncrypted) {
        return {};
    }
    // The get1 call returns a reference of its own, which X509_free gives back once the
    // fingerprint has been taken.
    X509* certificate = SSL_get1_peer_certificate(mTls->GetNative());
    auto fingerprint = Security::Identity::FingerprintOf(certificate);
    X509_free(certificate);
    return fingerprint;
}

// Answers from the address stored at connect or accept, without asking the system. A closed socket
// throws even though the address is still stored, and to_v4 throws for an address that is not
// IPv4.
std::string TCPClientRaw::GetRemoteAddress() const {
    if (!mConnected) {
        throw std::system_error(asio::error::not_connected, "remote_endpoint");
    }
    if (!mSocket.is_open()) {
        throw std::system_error(asio::error::bad_descriptor, "remote_endpoint");
    }
    return mRemoteAddress.to_v4().to_string();
}

// Tells whether the connection is open with nothing to read. The peek gives 1 when a byte is
// waiting, 0 when the peer has closed and -1 on an error; only "would block" counts as quiet.
// MSG_PEEK leaves a waiting byte for the next read, and MSG_DONTWAIT keeps the call from blocking.
bool TCPClientRaw::IsQuiet() {
    if (!mSocket.is_open()) {
        return false;
    }
    char byte = 0;
    const auto peeked = ::recv(mSocket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Shuts down before closing, so pending operations are cancelled first. A second call finds the
// socket closed and does nothing.
void TCPClientRaw::Close() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
}

// May be called from another thread, since the close itself is posted to the strand. The weak
// pointer does not prolong the connection's life: if it is gone by then, its destructor has closed
// the socket already.
void TCPClientRaw::Abort() {
    asio::post(GetExecutor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Declared after self, so the mutex is released before the last reference to its owner
            // can go.
            std::lock_guard lock(self->mStarting);
            // A connection aborted before its connect started never starts it.
            self->mAborted = true;
            self->Close();
        }
    });
}

} // namespace IPC::Networking::TCP::Clients
