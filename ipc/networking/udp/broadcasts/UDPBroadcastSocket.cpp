/*
 * Turns a payload and a port into sends to the broadcast addresses the interface finder lists at
 * that moment, and holds the step that both receive loops share. The two broadcast methods differ
 * only in which addresses they pick. The socket work goes to a shared UDPBroadcastSocketRaw, so
 * copies of this class use one underlying socket.
 */
#include "ipc/networking/udp/broadcasts/UDPBroadcastSocket.hpp"

#include <asio/error.hpp>

#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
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
    // With no address listed nothing is sent, and aCallback never runs.
    mSocket->SendToAsync(std::move(aBytes), std::move(endpoints), std::move(aCallback));
}

void UDPBroadcastSocket::SendToInterfacesAsync(bytes aBytes, std::uint16_t aPort, CallbackSend aCallback) {
    constexpr std::uint32_t LoopbackNet = 0x7F000000;
    constexpr std::uint32_t LoopbackMask = 0xFF000000;
    const auto all = mIPFinder.GetBroadcasts();
    std::vector<Wrappers::EndpointUDP> endpoints;
    for (const auto address : all) {
        const bool loopback = (address & LoopbackMask) == LoopbackNet;
        if (address == Utilities::IPs::IPFinder::BroadcastLimited || loopback) {
            continue;
        }
        Wrappers::EndpointUDP endpoint(address, aPort);
        // A /32 interface has no broadcast address of its own: the computed one is its own address.
        if (!mIPFinder.IsOwnAddress(endpoint.GetAddressText())) {
            endpoints.push_back(std::move(endpoint));
        }
    }
    // An empty list would start no send and leave aCallback uncalled, so the unfiltered addresses
    // serve as the fallback.
    if (endpoints.empty()) {
        for (const auto address : all) {
            endpoints.emplace_back(address, aPort);
        }
    }
    mSocket->SendToAsync(std::move(aBytes), std::move(endpoints), std::move(aCallback));
}

void UDPBroadcastSocket::SendToAsync(bytes aBytes, std::vector<Wrappers::EndpointUDP> aEndpoints) {
    mSocket->SendToAsync(std::move(aBytes), std::move(aEndpoints));
}

void UDPBroadcastSocket::ReceiveFromAsync(std::size_t aSize, CallbackReceive aCallback) {
    mSocket->ReceiveFromAsync(aSize, std::move(aCallback));
}

bool UDPBroadcastSocket::ContinueReceiving(const UDPBroadcastSocketRaw::ResultReceive& aResult,
                                           const std::function<void()>& aRearm) {
    if (!aResult && aResult.error() == asio::error::operation_aborted) {
        return false;
    }
    // This also follows errors other than cancellation, so one failed receive does not end the
    // loop. With several I/O threads the next datagram may be handled while this one still is.
    aRearm();
    if (!aResult) {
        IPC_LOG("{}", aResult.error());
        return false;
    }
    return true;
}

} // namespace IPC::Networking::UDP::Broadcasts
