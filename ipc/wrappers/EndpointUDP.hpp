#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/ip/udp.hpp>

namespace IPC::Wrappers {

// A UDP endpoint whose copies share one asio endpoint object, so a pending
// receive can fill it in while the caller keeps a handle to the same sender.
class EndpointUDP {
public:
    // aAddress is an IPv4 address in host byte order.
    EndpointUDP(std::uint32_t aAddress, std::uint16_t aPort);
    explicit EndpointUDP(const asio::ip::udp::endpoint& aEndpoint);

    // Both throw asio's bad_address_cast for an endpoint that is not IPv4.
    std::uint32_t GetAddress() const;
    std::string GetAddressText() const;

    std::uint16_t GetPort() const;

    asio::ip::udp::endpoint& GetEndpoint() { return *mEndpoint; }
    const asio::ip::udp::endpoint& GetEndpoint() const { return *mEndpoint; }

private:
    std::shared_ptr<asio::ip::udp::endpoint> mEndpoint;
};

} // namespace IPC::Wrappers
