#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "ipc/wrappers/EndpointUDP.hpp"

namespace IPC::Networking::UDP::Broadcasts {

using bytes = std::vector<std::uint8_t>;

// An IPv4 UDP socket bound to 0.0.0.0:port with broadcasting allowed. Owned
// through a shared pointer: every pending send or receive keeps it alive.
class UDPBroadcastSocketRaw : public std::enable_shared_from_this<UDPBroadcastSocketRaw> {
public:
    using CallbackSend = std::function<void(std::uint64_t, const std::error_code&)>;
    using ResultReceive = std::expected<bytes, std::error_code>;
    using CallbackReceive = std::function<void(Wrappers::EndpointUDP&&, ResultReceive&&)>;

    // Throws std::system_error "open", "set_option" or "bind". No address reuse
    // is asked for, so a port held by another socket fails with "bind".
    UDPBroadcastSocketRaw(asio::io_context& aContext, std::uint16_t aPort);
    ~UDPBroadcastSocketRaw();

    UDPBroadcastSocketRaw(const UDPBroadcastSocketRaw&) = delete;
    UDPBroadcastSocketRaw& operator=(const UDPBroadcastSocketRaw&) = delete;

    // One send of the whole buffer per endpoint, in list order; aCallback runs
    // once per endpoint.
    void SendToAsync(
        bytes&& aBytes, std::vector<Wrappers::EndpointUDP>&& aEndpoints,
        CallbackSend aCallback = [](std::uint64_t, const std::error_code&) {});

    // Receives one datagram into a buffer of aSize bytes; a longer datagram is
    // cut to aSize without an error.
    void ReceiveFromAsync(std::size_t aSize, CallbackReceive aCallback);

    // The bound local port (useful when bound to port 0).
    std::uint16_t GetPort() const;

private:
    // Operations are started from several I/O threads at once; asio does not
    // allow that on one socket object without serialisation.
    mutable std::mutex mMutex;
    asio::ip::udp::socket mSocket;
};

} // namespace IPC::Networking::UDP::Broadcasts
