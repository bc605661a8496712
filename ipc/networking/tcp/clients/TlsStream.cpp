#include "ipc/networking/tcp/clients/TlsStream.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace IPC::Networking::TCP::Clients {

namespace {

// Records leave in socket writes of up to this many bytes (asio's own step is 64 KiB).
std::size_t LargeWrites(const std::error_code& aError, std::size_t) {
    return aError ? 0 : 2 * TlsStream::MaxWrite;
}

} // namespace

TlsStream::TlsStream(Socket& aSocket, SSL_CTX* aContext, bool aServer) : mSocket(aSocket) {
    BIO* sslInput = nullptr;
    BIO* sslOutput = nullptr;
    mSsl = SSL_new(aContext);
    const bool paired = BIO_new_bio_pair(&sslInput, 0, &mInput, MaxReadAhead) == 1 &&
                        BIO_new_bio_pair(&sslOutput, OutputRoom, &mOutput, 0) == 1;
    if (mSsl == nullptr || !paired) {
        BIO_free(sslInput);
        BIO_free(sslOutput);
        BIO_free(mInput);
        BIO_free(mOutput);
        SSL_free(mSsl);
        throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "TLS stream");
    }
    SSL_set_bio(mSsl, sslInput, sslOutput);
    // A write takes what fits in the output room; the rest comes with the next one.
    SSL_set_mode(mSsl, SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (aServer) {
        SSL_set_accept_state(mSsl);
    } else {
        SSL_set_connect_state(mSsl);
    }
}

TlsStream::~TlsStream() {
    // A conversation ends with its connection, without a close_notify: without this, OpenSSL would take the
    // connection for a broken one and drop its session from the cache, so that nothing could resume it. A
    // connection that failed with a fatal alert has had its session dropped already.
    SSL_set_shutdown(mSsl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    // Frees OpenSSL's ends of the pairs with it.
    SSL_free(mSsl);
    BIO_free(mInput);
    BIO_free(mOutput);
}

std::error_code TlsStream::LastError(int aResult) {
    switch (SSL_get_error(mSsl, aResult)) {
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL:
        if (const auto code = ERR_get_error(); code != 0) {
            return {static_cast<int>(code), asio::error::get_ssl_category()};
        }
        return asio::ssl::error::unspecified_system_error;
    default:
        return asio::ssl::error::unspecified_system_error;
    }
}

void TlsStream::HandshakeAsync(CallbackHandshake&& aCallback) {
    Handshake(std::move(aCallback));
}

void TlsStream::Handshake(CallbackHandshake&& aCallback) {
    ERR_clear_error();
    const int result = SSL_do_handshake(mSsl);
    const bool done = result == 1;
    if (!done && SSL_get_error(mSsl, result) != SSL_ERROR_WANT_READ) {
        const auto error = LastError(result);
        // What OpenSSL has to say (an alert) goes out before the failure is reported.
        Flush([callback = std::move(aCallback), error](std::error_code) { callback(error); });
        return;
    }
    Flush([this, done, callback = std::move(aCallback)](std::error_code aError) mutable {
        if (aError || done) {
            callback(aError);
            return;
        }
        Fill([this, callback = std::move(callback)](std::error_code aError) mutable {
            if (aError) {
                callback(aError);
                return;
            }
            Handshake(std::move(callback));
        });
    });
}

std::size_t TlsStream::Decrypt(const std::vector<asio::mutable_buffer>& aBuffers, std::error_code& aError) {
    std::size_t total = 0;
    ERR_clear_error();
    for (const auto& buffer : aBuffers) {
        auto* data = static_cast<char*>(buffer.data());
        std::size_t left = buffer.size();
        while (left > 0) {
            const int result = SSL_read(mSsl, data, static_cast<int>(std::min<std::size_t>(left, INT_MAX)));
            if (result <= 0) {
                if (SSL_get_error(mSsl, result) != SSL_ERROR_WANT_READ && total == 0) {
                    aError = LastError(result);
                }
                return total;
            }
            data += result;
            left -= static_cast<std::size_t>(result);
            total += static_cast<std::size_t>(result);
        }
    }
    return total;
}

void TlsStream::ReadSome(std::vector<asio::mutable_buffer>&& aBuffers, Handler&& aHandler) {
    std::error_code error;
    const auto read = asio::buffer_size(aBuffers) == 0 ? 0 : Decrypt(aBuffers, error);
    if (read > 0 || error || asio::buffer_size(aBuffers) == 0) {
        // Never from within the call that started the read.
        asio::post(mSocket.get_executor(), [handler = std::move(aHandler), error, read] { handler(error, read); });
        return;
    }
    ContinueRead(std::move(aBuffers), std::move(aHandler));
}

void TlsStream::ContinueRead(std::vector<asio::mutable_buffer>&& aBuffers, Handler&& aHandler) {
    Fill([this, buffers = std::move(aBuffers), handler = std::move(aHandler)](std::error_code aError) mutable {
        if (aError) {
            handler(aError, 0);
            return;
        }
        std::error_code error;
        const auto read = Decrypt(buffers, error);
        if (read > 0 || error) {
            handler(error, read);
            return;
        }
        // Only part of a record so far.
        ContinueRead(std::move(buffers), std::move(handler));
    });
}

void TlsStream::WriteSome(std::vector<asio::const_buffer>&& aBuffers, Handler&& aHandler) {
    std::size_t taken = 0;
    std::error_code error;
    ERR_clear_error();
    // With partial writes on, SSL_write takes one record per call: it is called until the write's bytes are
    // all taken or the output room is full, so that all their records leave together.
    bool full = false;
    for (const auto& buffer : aBuffers) {
        const auto* data = static_cast<const char*>(buffer.data());
        auto left = std::min(buffer.size(), MaxWrite - taken);
        while (left > 0) {
            const int result = SSL_write(mSsl, data, static_cast<int>(left));
            if (result <= 0) {
                if (SSL_get_error(mSsl, result) != SSL_ERROR_WANT_WRITE && taken == 0) {
                    error = LastError(result);
                }
                full = true;
                break;
            }
            data += result;
            left -= static_cast<std::size_t>(result);
            taken += static_cast<std::size_t>(result);
        }
        if (full || taken == MaxWrite) {
            break;
        }
    }
    if (error || taken == 0) {
        asio::post(mSocket.get_executor(), [handler = std::move(aHandler), error] {
            handler(error ? error : asio::ssl::error::unspecified_system_error, 0);
        });
        return;
    }
    Flush([handler = std::move(aHandler), taken](std::error_code aError) { handler(aError, aError ? 0 : taken); });
}

void TlsStream::Fill(CallbackHandshake&& aCallback) {
    char* room = nullptr;
    const auto free = BIO_nwrite0(mInput, &room);
    if (free <= 0) {
        // Nothing taken in since the last read was decrypted would mean a record larger than TLS allows.
        asio::post(mSocket.get_executor(),
                   [callback = std::move(aCallback)] { callback(asio::ssl::error::unspecified_system_error); });
        return;
    }
    const auto wanted = std::min(static_cast<std::size_t>(free), mReadAhead);
    mSocket.async_read_some(asio::buffer(room, wanted),
                            [this, wanted, callback = std::move(aCallback)](std::error_code aError, std::size_t aRead) {
                                if (aError) {
                                    callback(aError);
                                    return;
                                }
                                char* room = nullptr;
                                BIO_nwrite(mInput, &room, static_cast<int>(aRead));
                                if (aRead == wanted && mReadAhead < MaxReadAhead) {
                                    mReadAhead *= 2;
                                }
                                callback({});
                            });
}

void TlsStream::Flush(CallbackHandshake&& aCallback) {
    char* records = nullptr;
    const auto pending = BIO_nread0(mOutput, &records);
    if (pending <= 0) {
        asio::post(mSocket.get_executor(), [callback = std::move(aCallback)] { callback({}); });
        return;
    }
    // Straight from OpenSSL's buffer: one write outstanding at a time, and only writes and the handshake
    // produce records, so nothing touches it until they are on their way.
    asio::async_write(mSocket, asio::buffer(records, static_cast<std::size_t>(pending)), LargeWrites,
                      [this, callback = std::move(aCallback)](std::error_code aError, std::size_t aWritten) mutable {
                          if (aError) {
                              callback(aError);
                              return;
                          }
                          char* done = nullptr;
                          BIO_nread(mOutput, &done, static_cast<int>(aWritten));
                          // The rest, when the records wrapped around the end of the buffer.
                          Flush(std::move(callback));
                      });
}

} // namespace IPC::Networking::TCP::Clients
