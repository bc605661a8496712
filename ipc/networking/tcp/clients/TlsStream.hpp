#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <openssl/types.h>

namespace IPC::Networking::TCP::Clients {

// TLS over a connected socket, with OpenSSL working on two fixed buffers of its own (BIO pairs): the socket
// reads straight into the one OpenSSL decrypts from, and records go to the socket straight from the one it
// encrypts into, in large steps (many records per system call) instead of one record at a time, so that an
// encrypted stream costs about what the cipher costs. It is an asio stream (async_read_some, async_write_some), used as
// the socket is, on the socket's strand, with at most one read and one write outstanding. Output is only ever produced
// by the handshake and by writes: nothing a read takes in needs an answer from this end.
class TlsStream {
public:
    using Socket = asio::ip::tcp::socket;
    using executor_type = Socket::executor_type;
    using Handler = std::function<void(std::error_code, std::size_t)>;
    using CallbackHandshake = std::function<void(std::error_code)>;

    // Plaintext taken by one write: its records leave in one socket write.
    static constexpr std::size_t MaxWrite = 1024 * 1024;
    // Bytes asked of the socket by one read, starting small and growing while reads come back full.
    static constexpr std::size_t MinReadAhead = 16 * 1024;
    static constexpr std::size_t MaxReadAhead = 512 * 1024;
    // Room for the records of one write (a record adds 22 bytes to up to 16 KiB).
    static constexpr std::size_t OutputRoom = MaxWrite + 64 * 1024;

    // Throws std::system_error when OpenSSL cannot set up the connection.
    TlsStream(Socket& aSocket, SSL_CTX* aContext, bool aServer);
    ~TlsStream();

    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return mSocket.get_executor(); }
    SSL* GetNative() const { return mSsl; }

    void HandshakeAsync(CallbackHandshake&& aCallback);

    template <typename MutableBuffers, typename ReadHandler>
    void async_read_some(const MutableBuffers& aBuffers, ReadHandler&& aHandler) {
        ReadSome(std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(aBuffers),
                                                   asio::buffer_sequence_end(aBuffers)),
                 Handler(std::forward<ReadHandler>(aHandler)));
    }

    template <typename ConstBuffers, typename WriteHandler>
    void async_write_some(const ConstBuffers& aBuffers, WriteHandler&& aHandler) {
        WriteSome(
            std::vector<asio::const_buffer>(asio::buffer_sequence_begin(aBuffers), asio::buffer_sequence_end(aBuffers)),
            Handler(std::forward<WriteHandler>(aHandler)));
    }

private:
    void Handshake(CallbackHandshake&& aCallback);
    void ReadSome(std::vector<asio::mutable_buffer>&& aBuffers, Handler&& aHandler);
    // Hands out what OpenSSL has decrypted; an error only when the stream cannot go on.
    std::size_t Decrypt(const std::vector<asio::mutable_buffer>& aBuffers, std::error_code& aError);
    void ContinueRead(std::vector<asio::mutable_buffer>&& aBuffers, Handler&& aHandler);
    void WriteSome(std::vector<asio::const_buffer>&& aBuffers, Handler&& aHandler);
    // Takes in what the socket has (at most the read-ahead), into OpenSSL's input.
    void Fill(CallbackHandshake&& aCallback);
    // Sends all the records OpenSSL has produced.
    void Flush(CallbackHandshake&& aCallback);
    std::error_code LastError(int aResult);

    Socket& mSocket;
    SSL* mSsl = nullptr;
    // Our ends of the pairs: bytes from the socket go into mInput, records for it come out of mOutput.
    BIO* mInput = nullptr;
    BIO* mOutput = nullptr;
    std::size_t mReadAhead = MinReadAhead;
};

} // namespace IPC::Networking::TCP::Clients
