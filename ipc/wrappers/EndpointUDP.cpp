/*
 * Wraps a newly allocated asio endpoint, which the getters read afresh on each call, so they
 * follow later changes to it.
 */
#include "ipc/wrappers/EndpointUDP.hpp"

namespace IPC::Wrappers {

EndpointUDP::EndpointUDP(std::uint32_t aAddress, std::uint16_t aPort)
    : mEndpoint(std::make_shared<asio::ip::udp::endpoint>(asio::ip::address_v4(aAddress), aPort)) {}

EndpointUDP::EndpointUDP(const asio::ip::udp::endpoint& aEndpoint)
    : mEndpoint(std::make_shared<asio::ip::udp::endpoint>(aEndpoint)) {}

std::uint32_t EndpointUDP::GetAddress() const {
    // to_uint() yields host byte order, as the first constructor takes.
    return mEndpoint->address().to_v4().to_uint();
}

std::string EndpointUDP::GetAddressText() const {
    return mEndpoint->address().to_v4().to_string();
}

std::uint16_t EndpointUDP::GetPort() const {
    return mEndpoint->port();
}

} // namespace IPC::Wrappers
