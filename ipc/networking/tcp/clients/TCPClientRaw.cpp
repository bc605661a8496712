#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking::TCP::Clients {

namespace {

// Reads and writes of bodies in steps of up to this many bytes: asio's own step (64 KiB) makes
// a system call and a turn of the composed operation for every 64 KiB of a file chunk.
std::size_t LargeSteps(const std::error_code& aError, std::size_t) {
    return aError ? 0 : 1024 * 1024;
}

// Small messages go out at once instead of waiting for the previous segment's ACK.
void SetNoDelay(asio::ip::tcp::socket& aSocket) {
    std::error_code ignored;
    aSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

} // namespace

TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext)
    : mContext(aContext), mSocket(asio::make_strand(aContext.GetContext())) {}

TCPClientRaw::TCPClientRaw(Wrappers::IOContext& aContext, Socket&& aSocket)
    : mContext(aContext), mSocket(std::move(aSocket)), mConnected(true) {
    SetNoDelay(mSocket);
}

TCPClientRaw::~TCPClientRaw() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
}

void TCPClientRaw::ConnectAsync(const std::string& aHost, unsigned short aPort, CallbackConnect&& aCallback) {
    auto self = shared_from_this();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(aHost), aPort);
    if (!mSocket.is_open()) {
        std::error_code error;
        mSocket.open(endpoint.protocol(), error);
        if (error) {
            // Out of descriptors, for example: the attempt fails as a connect
            // does, through the callback and never inside this call.
            asio::post(mContext.GetContext(), [self, error, callback = std::move(aCallback)] { callback(error); });
            return;
        }
    }
    SetNoDelay(mSocket);
    mSocket.async_connect(endpoint, [self, callback = std::move(aCallback)](const std::error_code& aError) {
        if (!aError) {
            self->mConnected = true;
        }
        callback(aError);
    });

    // A weak reference: a client that is already gone has nothing left to abort,
    // and an established connection is not kept open for the rest of the delay.
    Utilities::Times::Timer::Schedule(mContext, std::chrono::milliseconds(ConnectTimeoutMs), [weak = weak_from_this()] {
        auto client = weak.lock();
        if (client && !client->mConnected) {
            std::error_code ignored;
            client->mSocket.cancel(ignored);
        }
    });
}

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
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(aBytes));
    asio::async_write(mSocket, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes, callback = std::move(aCallback)](
                          const std::error_code& aError, std::size_t aTransferred) { callback(aTransferred, aError); });
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aHead, std::vector<std::uint8_t> aBody,
                              CallbackWrite&& aCallback) {
    auto buffers = std::make_shared<std::array<std::vector<std::uint8_t>, 2>>();
    (*buffers)[0] = std::move(aHead);
    (*buffers)[1] = std::move(aBody);
    const std::array<asio::const_buffer, 2> sequence{asio::buffer((*buffers)[0]), asio::buffer((*buffers)[1])};
    asio::async_write(mSocket, sequence,
                      [self = shared_from_this(), buffers, callback = std::move(aCallback)](
                          const std::error_code& aError, std::size_t aTransferred) { callback(aTransferred, aError); });
}

void TCPClientRaw::WriteAsync(std::vector<std::uint8_t> aHead, std::shared_ptr<const std::vector<std::uint8_t>> aBody,
                              std::size_t aLength, CallbackWrite&& aCallback) {
    auto head = std::make_shared<std::vector<std::uint8_t>>(std::move(aHead));
    const std::array<asio::const_buffer, 2> sequence{asio::buffer(*head),
                                                     asio::buffer(aBody->data(), std::min(aLength, aBody->size()))};
    asio::async_write(mSocket, sequence, LargeSteps,
                      [self = shared_from_this(), head, body = std::move(aBody), callback = std::move(aCallback)](
                          const std::error_code& aError, std::size_t aTransferred) { callback(aTransferred, aError); });
}

void TCPClientRaw::ReadAsync(std::size_t aCount, CallbackRead&& aCallback) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(aCount);
    asio::async_read(mSocket, asio::buffer(*bytes),
                     [self = shared_from_this(), bytes, callback = std::move(aCallback)](
                         const std::error_code& aError, std::size_t) { callback(std::move(*bytes), aError); });
}

void TCPClientRaw::ReadIntoAsync(asio::mutable_buffer aBuffer, CallbackReadInto&& aCallback) {
    asio::async_read(mSocket, aBuffer, LargeSteps,
                     [self = shared_from_this(), callback = std::move(aCallback)](const std::error_code& aError,
                                                                                  std::size_t) { callback(aError); });
}

struct TCPClientRaw::FileWrite {
    std::vector<std::uint8_t> mHead;
    std::size_t mHeadSent = 0;
    int mFile;
    off_t mOffset;
    std::size_t mLeft;
    std::size_t mLength;
    CallbackWrite mCallback;
};

void TCPClientRaw::WriteFileAsync(std::vector<std::uint8_t> aHead, int aFile, std::uint64_t aOffset,
                                  std::size_t aLength, CallbackWrite&& aCallback) {
    auto write = std::make_shared<FileWrite>(
        FileWrite{std::move(aHead), 0, aFile, static_cast<off_t>(aOffset), aLength, aLength, std::move(aCallback)});
    std::error_code error;
    mSocket.native_non_blocking(true, error);
    if (error) {
        asio::post(GetExecutor(), [self = shared_from_this(), write, error] { write->mCallback(0, error); });
        return;
    }
    // Started from the strand, like every continuation: the socket is never touched from two threads.
    asio::post(GetExecutor(), [self = shared_from_this(), write] { self->ContinueFileWrite(write); });
}

void TCPClientRaw::ContinueFileWrite(const std::shared_ptr<FileWrite>& aWrite) {
    const int socket = mSocket.native_handle();
    const auto finish = [&](std::error_code aError) {
        aWrite->mCallback(aWrite->mHeadSent + (aWrite->mLength - aWrite->mLeft), aError);
    };
    if (!mSocket.is_open()) {
        finish(asio::error::operation_aborted);
        return;
    }
    while (aWrite->mHeadSent < aWrite->mHead.size() || aWrite->mLeft > 0) {
        ssize_t sent = 0;
        if (aWrite->mHeadSent < aWrite->mHead.size()) {
            // The head waits for the data that follows it, so both leave in the same segments.
            sent = ::send(socket, aWrite->mHead.data() + aWrite->mHeadSent, aWrite->mHead.size() - aWrite->mHeadSent,
                          MSG_MORE | MSG_NOSIGNAL);
            if (sent > 0) {
                aWrite->mHeadSent += static_cast<std::size_t>(sent);
                continue;
            }
        } else {
            sent = ::sendfile(socket, aWrite->mFile, &aWrite->mOffset, aWrite->mLeft);
            if (sent > 0) {
                aWrite->mLeft -= static_cast<std::size_t>(sent);
                continue;
            }
            if (sent == 0) {
                finish(asio::error::eof);
                return;
            }
        }
        if (errno == EINTR) {
            continue;
        }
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

std::string TCPClientRaw::GetRemoteAddress() const {
    std::error_code error;
    const auto endpoint = mSocket.remote_endpoint(error);
    if (error) {
        throw std::system_error(error, "remote_endpoint");
    }
    return endpoint.address().to_v4().to_string();
}

void TCPClientRaw::Close() {
    Disconnect();
    std::error_code ignored;
    mSocket.close(ignored);
}

} // namespace IPC::Networking::TCP::Clients
