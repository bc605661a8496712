#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "ipc/networking/tcp/clients/TlsStream.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace asio::ssl {
class context;
} // namespace asio::ssl

namespace IPC::Networking::TCP {
class ConnectionRegistry;
} // namespace IPC::Networking::TCP

namespace IPC::Networking::TCP::Clients {

// The socket side of one TCP connection. Every pending operation holds a shared
// reference, so the object lives as long as its last operation or owner. The socket
// runs on a strand of its own: the completions of one connection never overlap, even
// with a read and a write outstanding at once.
class TCPClientRaw : public std::enable_shared_from_this<TCPClientRaw> {
public:
    using Socket = asio::ip::tcp::socket;
    using CallbackConnect = std::function<void(std::error_code)>;
    using CallbackDisconnect = std::function<void(std::error_code, std::error_code)>;
    using CallbackWrite = std::function<void(std::size_t, std::error_code)>;
    using CallbackRead = std::function<void(std::vector<std::uint8_t>&&, std::error_code)>;
    using CallbackReadInto = std::function<void(std::error_code)>;

    // How long a connect may stay unanswered before it is aborted.
    static constexpr std::int64_t ConnectTimeoutMs = 5000;
    // Every read and write must complete within PatienceMs plus the time its bytes take at MinRate (bytes per
    // second): a peer that stops sending or reading, or trickles, loses the connection. A read may allow for
    // bytes the peer has to take in before it answers (see ReadAsync).
    static constexpr std::int64_t PatienceMs = 5000;
    static constexpr std::uint64_t MinRate = 64 * 1024;
    static std::chrono::milliseconds TimeoutFor(std::uint64_t aBytes);

    explicit TCPClientRaw(Wrappers::IOContext& aContext);
    TCPClientRaw(Wrappers::IOContext& aContext, Socket&& aSocket);
    ~TCPClientRaw();

    TCPClientRaw(const TCPClientRaw&) = delete;
    TCPClientRaw& operator=(const TCPClientRaw&) = delete;

    // aHost must be an IP address literal; anything else throws std::system_error
    // before any work is started. A socket that cannot be opened (no descriptor
    // left) fails through aCallback, later, as a failed connect does.
    void ConnectAsync(const std::string& aHost, unsigned short aPort, CallbackConnect&& aCallback);

    void Disconnect(CallbackDisconnect&& aCallback = [](std::error_code, std::error_code) {});

    void WriteAsync(std::vector<std::uint8_t> aBytes, CallbackWrite&& aCallback);

    // One gather write of both buffers, in order; the bytes on the wire are those of
    // two consecutive writes.
    void WriteAsync(std::vector<std::uint8_t> aHead, std::vector<std::uint8_t> aBody, CallbackWrite&& aCallback);

    // The head, then the first aLength bytes of aBody, which stays shared (and unchanged) until the callback.
    void WriteAsync(std::vector<std::uint8_t> aHead, std::shared_ptr<const std::uint8_t[]> aBody, std::size_t aLength,
                    CallbackWrite&& aCallback);

    // aBytesAhead: bytes the peer has to take in (a chunk sent before) before these can come.
    void ReadAsync(std::size_t aCount, CallbackRead&& aCallback, std::uint64_t aBytesAhead = 0);

    // Fills aBuffer, which the caller keeps alive until the callback.
    void ReadIntoAsync(asio::mutable_buffer aBuffer, CallbackReadInto&& aCallback);

    // Writes aHead, then aLength bytes of the open file aFile from aOffset on, without copying them
    // through this process (sendfile). A file that ends before aLength bytes fails with eof, with part of
    // them already on the wire: the connection cannot go on after that.
    void WriteFileAsync(std::vector<std::uint8_t> aHead, int aFile, std::uint64_t aOffset, std::size_t aLength,
                        CallbackWrite&& aCallback);

    // TLS over the connected (or accepted) socket, as client or server, within the deadline of a read of
    // HandshakeBytes. From its success on every read and write goes through TLS, and WriteFileAsync fails with
    // operation_not_supported (a file's bytes must pass through this process to be encrypted). aPrepare, when
    // given, sees the connection's SSL object before the first byte (to offer a session to resume, say).
    static constexpr std::uint64_t HandshakeBytes = 16 * 1024;
    using CallbackPrepare = std::function<void(SSL*)>;
    void HandshakeAsync(asio::ssl::context& aContext, bool aServer, CallbackConnect&& aCallback,
                        CallbackPrepare&& aPrepare = nullptr);
    bool IsEncrypted() const { return mEncrypted; }
    // Whether the peer said in the handshake that file answers may follow one another on this connection
    // (Security::AgreedFollowingAnswers); never without TLS.
    bool TakesFollowingAnswers() const;
    // The fingerprint of the certificate the peer presented (Security::Identity::FingerprintOf); empty
    // without TLS.
    std::string GetPeerFingerprint() const;

    // Dotted-decimal IPv4 text of the peer. Throws std::system_error when the connection never connected or is
    // closed, std::bad_cast when the peer's address is not IPv4.
    std::string GetRemoteAddress() const;

    // Whether the connection is open with nothing to read: a connection kept between conversations that the
    // peer has closed meanwhile (or that was closed here) is not. On the strand, with no read pending.
    bool IsQuiet();

    // Shuts the connection down and closes the socket; pending operations complete
    // with operation_aborted (timed_out after a deadline passed). On the strand, or
    // when nothing else can touch the connection.
    void Close();
    // Close, from any thread.
    void Abort();

    // Called by the registry that counts this connection; the connection leaves it when it goes.
    void Track(std::weak_ptr<ConnectionRegistry> aRegistry, std::uint64_t aId);

    Wrappers::IOContext& GetIOContext() { return mContext; }
    // The connection's strand: what its completions run on, and where work for it is posted.
    asio::any_io_executor GetExecutor() { return mSocket.get_executor(); }

private:
    // The deadline of the operation pending in one direction. Its timer's wait is not cancelled when the
    // operation completes: when it ends, it checks the deadline of whatever operation is pending then.
    struct Deadline {
        explicit Deadline(const asio::any_io_executor& aExecutor) : mTimer(aExecutor) {}
        asio::steady_timer mTimer;
        // Counts the waits started; a completion of any but the latest is stale.
        std::uint64_t mGeneration = 0;
        bool mWaiting = false;
        bool mArmed = false;
        std::chrono::steady_clock::time_point mDue;
        std::chrono::milliseconds mTimeout{0};
        // A passed deadline closes the connection; otherwise (a connect) it only cancels.
        bool mTimesOut = true;
    };

    template <typename Operation>
    void StartRead(std::uint64_t aBytes, std::shared_ptr<void> aKeep, Operation&& aOperation,
                   CallbackReadInto&& aCallback);
    template <typename Operation>
    void StartWrite(std::uint64_t aBytes, std::shared_ptr<const void> aKeep, Operation&& aOperation,
                    CallbackWrite&& aCallback);
    void Arm(Deadline& aDeadline, std::chrono::milliseconds aTimeout, bool aTimesOut);
    void Wait(Deadline& aDeadline);
    void Disarm(Deadline& aDeadline);
    // Ends an operation: its deadline disarmed, its error as the caller sees it.
    std::error_code Finish(Deadline& aDeadline, std::error_code aError);
    void Expire(Deadline& aDeadline);

    struct FileWrite;
    // Sends what it can of aWrite now, and waits for room in the socket for the rest.
    void ContinueFileWrite(const std::shared_ptr<FileWrite>& aWrite);

    Wrappers::IOContext& mContext;
    Socket mSocket;
    // Refers to mSocket, so declared after it.
    std::unique_ptr<TlsStream> mTls;
    std::atomic<bool> mEncrypted{false};
    Deadline mReadDeadline;
    Deadline mWriteDeadline;
    // The peer's address, known once connected (before mConnected is set): asking the socket would be a
    // system call for every message.
    asio::ip::address mRemoteAddress;
    std::atomic<bool> mConnected{false};
    bool mTimedOut = false;
    // Held while ConnectAsync starts a connect on the caller's thread, and by Abort's close on the strand.
    std::mutex mStarting;
    bool mAborted = false;
    std::weak_ptr<ConnectionRegistry> mRegistry;
    std::uint64_t mId = 0;
};

} // namespace IPC::Networking::TCP::Clients
