#include "ipc/networking/udp/broadcasts/UDPBroadcastSocket.hpp"

#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Networking::UDP::Broadcasts {

UDPBroadcastSocket::UDPBroadcastSocket(Wrappers::IOContext& aContext, Utilities::IPs::IPFinder& aIPFinder,
                                       std::uint16_t aPort)
    : mSocket(std::make_shared<UDPBroadcastSocketRaw>(aContext.GetContext(), aPort)), mIPFinder(aIPFinder) {}

void UDPBroadcastSocket::SendToBroadcastsAsync(bytes aBytes, std::uint16_t aPort, CallbackSend aCallback) {
    std::vector<Wrappers::EndpointUDP> endpoints;
    for (const auto address : mIPFinder.GetBroadcasts()) {
        endpoints.emplace_back(address, aPort);
    }
    mSocket->SendToAsync(std::move(aBytes), std::move(endpoints), std::move(aCallback));
}

void UDPBroadcastSocket::SendToAsync(bytes aBytes, std::vector<Wrappers::EndpointUDP> aEndpoints) {
    mSocket->SendToAsync(std::move(aBytes), std::move(aEndpoints));
}

void UDPBroadcastSocket::ReceiveFromAsync(std::size_t aSize, CallbackReceive aCallback) {
    mSocket->ReceiveFromAsync(aSize, std::move(aCallback));
}

} // namespace IPC::Networking::UDP::Broadcasts
