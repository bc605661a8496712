/*
 * Lets a test speak the engine's frame format over a plain TCP socket. A frame is 25 bytes of
 * metadata (16 of GUID, one of type, eight of body size) followed by the body. Write builds the
 * metadata with MakeMetadata and sends both parts through WriteRaw; Read takes them in again, and
 * Frame::Decode makes a message of them. Sockets come from Connect or from a FramedListener.
 */
#include "support/engine/FramedSocket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/connect.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ipc/networking/packets/Metadata.hpp"

namespace Parvel::Testing {

namespace {

void SetTimeouts(asio::ip::tcp::socket& aSocket) {
    timeval tv{};
    // Splits milliseconds into whole seconds and remaining microseconds: 1500 would give 1 and
    // 500000.
    tv.tv_sec = FramedSocket::Timeout.count() / 1000;
    tv.tv_usec = (FramedSocket::Timeout.count() % 1000) * 1000;
    ::setsockopt(aSocket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(aSocket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

} // namespace

IPC::Networking::Messages::Message Frame::Decode() const {
    const IPC::Networking::Packets::Metadata metadata(mMetadata);
    // The body is copied because the message takes it by move; the frame stays intact and can be
    // decoded again.
    auto body = mBody;
    return IPC::Networking::Messages::Message(metadata.GetGUID(), metadata.GetType(), std::move(body));
}

FramedSocket::FramedSocket(asio::ip::tcp::socket&& aSocket) : mSocket(std::move(aSocket)) {
    SetTimeouts(mSocket);
}

FramedSocket FramedSocket::Connect(asio::io_context& aContext, const std::string& aLocal, const std::string& aRemote,
                                   std::uint16_t aPort) {
    asio::ip::tcp::socket socket(aContext);
    socket.open(asio::ip::tcp::v4());
    // Binding fixes the source address that the other side sees, while port 0 leaves the port to
    // the system.
    socket.bind({asio::ip::make_address_v4(aLocal), 0});
    socket.connect({asio::ip::make_address_v4(aRemote), aPort});
    return FramedSocket(std::move(socket));
}

void FramedSocket::Write(IPC::Networking::Messages::Message& aMessage) {
    auto body = aMessage.GetBytes();
    const auto guid = aMessage.GetGUID();
    const std::vector<std::uint8_t> guidBytes(guid.GetBytes().begin(), guid.GetBytes().end());
    WriteRaw(MakeMetadata(guidBytes, static_cast<std::uint8_t>(aMessage.GetType()), body.size()), body);
}

void FramedSocket::WriteRaw(const std::vector<std::uint8_t>& aMetadata, const std::vector<std::uint8_t>& aBody) {
    asio::write(mSocket, asio::buffer(aMetadata));
    asio::write(mSocket, asio::buffer(aBody));
}

bool FramedSocket::ReadExactly(std::uint8_t* aData, std::size_t aSize, std::error_code& aError) {
    asio::read(mSocket, asio::buffer(aData, aSize), aError);
    return !aError;
}

std::optional<Frame> FramedSocket::Read() {
    Frame frame;
    frame.mMetadata.resize(25);
    std::error_code error;
    if (!ReadExactly(frame.mMetadata.data(), frame.mMetadata.size(), error)) {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    // The size is stored lowest byte first, so the loop starts at the highest: 0x2C, 0x01 and six
    // zeros give 1, then (1 << 8) | 0x2C = 300.
    for (int i = 7; i >= 0; --i) {
        size = (size << 8) | frame.mMetadata[17 + i];
    }
    // Sizes above 64 MiB are refused before the resize, so a garbled header cannot cause a huge
    // allocation.
    if (size > (64ull << 20)) {
        return std::nullopt;
    }
    frame.mBody.resize(size);
    if (size > 0 && !ReadExactly(frame.mBody.data(), frame.mBody.size(), error)) {
        return std::nullopt;
    }
    return frame;
}

bool FramedSocket::ReadsEndOfFile() {
    std::uint8_t byte = 0;
    std::error_code error;
    for (;;) {
        // Bytes still arriving are discarded until the stream ends. A reset counts as an end too;
        // other errors give false.
        mSocket.read_some(asio::buffer(&byte, 1), error);
        if (error == asio::error::eof || error == asio::error::connection_reset) {
            return true;
        }
        if (error) {
            return false;
        }
    }
}

void FramedSocket::Close() {
    std::error_code ignored;
    mSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    mSocket.close(ignored);
}

std::string FramedSocket::GetLocalAddress() const {
    return mSocket.local_endpoint().address().to_string();
}

FramedListener::FramedListener(asio::io_context& aContext, const std::string& aAddress, std::uint16_t aPort)
    : mContext(aContext), mAcceptor(aContext) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(aAddress), aPort);
    mAcceptor.open(endpoint.protocol());
    // This has to be set before bind to have an effect on it.
    mAcceptor.set_option(asio::socket_base::reuse_address(true));
    mAcceptor.bind(endpoint);
    mAcceptor.listen();
}

std::uint16_t FramedListener::GetPort() const {
    return mAcceptor.local_endpoint().port();
}

std::optional<FramedSocket> FramedListener::Accept(std::chrono::milliseconds aTimeout) {
    pollfd descriptor{mAcceptor.native_handle(), POLLIN, 0};
    // Waits until a connection is queued, so that accept need not block. A timeout and a poll
    // error both give nothing; a negative timeout waits without limit.
    if (::poll(&descriptor, 1, static_cast<int>(aTimeout.count())) <= 0) {
        return std::nullopt;
    }
    asio::ip::tcp::socket socket(mContext);
    mAcceptor.accept(socket);
    return FramedSocket(std::move(socket));
}

std::vector<std::uint8_t> MakeMetadata(const std::vector<std::uint8_t>& aGuid, std::uint8_t aType,
                                       std::uint64_t aSize) {
    std::vector<std::uint8_t> metadata(aGuid.begin(), aGuid.end());
    // Pads a short GUID with zeros or cuts a long one, keeping the type at offset 16 and the size
    // at 17.
    metadata.resize(16);
    metadata.push_back(aType);
    // Lowest byte first, as Read expects: 300 becomes 0x2C, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i) {
        metadata.push_back(static_cast<std::uint8_t>(aSize >> (8 * i)));
    }
    return metadata;
}

// Port 0 makes the system pick an unused port. The acceptor closes on return, which releases the
// number for the caller to bind but does not reserve it.
std::uint16_t FreeTcpPort() {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::any(), 0});
    return acceptor.local_endpoint().port();
}

std::uint16_t FreeUdpPort() {
    asio::io_context context;
    asio::ip::udp::socket socket(context, {asio::ip::address_v4::any(), 0});
    return socket.local_endpoint().port();
}

} // namespace Parvel::Testing
