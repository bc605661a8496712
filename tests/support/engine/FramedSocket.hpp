#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"

namespace Parvel::Testing {

// One frame as it crossed the wire: 25 bytes of metadata and the body.
struct Frame {
    std::vector<std::uint8_t> mMetadata;
    std::vector<std::uint8_t> mBody;

    std::uint8_t GetType() const { return mMetadata.at(16); }
    // The frame decoded the way the engine decodes a received packet.
    IPC::Networking::Messages::Message Decode() const;
};

// The far end of an engine connection, driven with blocking calls that each give up
// after a bounded time, so that a test never hangs on a silent engine.
class FramedSocket {
public:
    static constexpr std::chrono::milliseconds Timeout{10000};

    explicit FramedSocket(asio::ip::tcp::socket&& aSocket);

    // Connects from aLocal (any loopback address) to aRemote:aPort.
    static FramedSocket Connect(asio::io_context& aContext, const std::string& aLocal, const std::string& aRemote,
                                std::uint16_t aPort);

    void Write(IPC::Networking::Messages::Message& aMessage);
    void WriteRaw(const std::vector<std::uint8_t>& aMetadata, const std::vector<std::uint8_t>& aBody);
    // The next frame, or nothing when the connection ended or stayed silent for Timeout.
    std::optional<Frame> Read();
    // Whether the engine closed the connection (rather than staying silent) within Timeout.
    bool ReadsEndOfFile();
    void Close();

    std::string GetLocalAddress() const;

private:
    bool ReadExactly(std::uint8_t* aData, std::size_t aSize, std::error_code& aError);

    asio::ip::tcp::socket mSocket;
};

// A listener on loopback that stands in for a peer's engine port.
class FramedListener {
public:
    // Port 0 picks a free port.
    FramedListener(asio::io_context& aContext, const std::string& aAddress, std::uint16_t aPort = 0);

    std::uint16_t GetPort() const;
    // The next connection, or nothing within aTimeout.
    std::optional<FramedSocket> Accept(std::chrono::milliseconds aTimeout = FramedSocket::Timeout);

private:
    asio::io_context& mContext;
    asio::ip::tcp::acceptor mAcceptor;
};

// Metadata bytes for a frame: GUID, type, body length little-endian.
std::vector<std::uint8_t> MakeMetadata(const std::vector<std::uint8_t>& aGuid, std::uint8_t aType, std::uint64_t aSize);

// A TCP port that was free a moment ago on every IPv4 interface.
std::uint16_t FreeTcpPort();
// A UDP port that was free a moment ago on every IPv4 interface.
std::uint16_t FreeUdpPort();

} // namespace Parvel::Testing
