#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"

#include <mutex>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/udp/broadcasts/detail/DatagramCheck.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"

namespace IPC::Networking::UDP::Broadcasts {

UDPBroadcastContext::UDPBroadcastContext(Wrappers::IOContext& aIOContext, const Configuration& aConfiguration,
                                         Utilities::IPs::IPFinder& aIPFinder, CallbackAddress aOnAddress)
    : mIOContext(aIOContext), mConfiguration(aConfiguration), mIPFinder(aIPFinder), mOnAddress(std::move(aOnAddress)) {}

const std::string& UDPBroadcastContext::GetRequest() const {
    return mConfiguration.GetBroadcastRequest();
}

const std::string& UDPBroadcastContext::GetResponse() const {
    return mConfiguration.GetBroadcastResponse();
}

std::uint16_t UDPBroadcastContext::GetClientPort() const {
    return mConfiguration.GetPortBroadcastClient();
}

std::uint16_t UDPBroadcastContext::GetServerPort() const {
    return mConfiguration.GetPortBroadcastServer();
}

void UDPBroadcastContext::AddAddress(const Wrappers::EndpointUDP& aEndpoint) {
    const auto address = aEndpoint.GetAddress();
    bool inserted = false;
    {
        std::unique_lock lock(mMutex);
        inserted = mKnownAddresses.insert(address).second;
    }
    // Outside the lock: the owner may take its own locks, and may take its time.
    if (inserted && mOnAddress) {
        mOnAddress(address);
    }
}

bool UDPBroadcastContext::AcceptDatagram(const Wrappers::EndpointUDP& aSender,
                                         const std::vector<std::uint8_t>& aDatagram, const std::string& aExpected) {
    const auto& finder = GetIPFinder();
    const auto isOwnAddress = [&finder](const std::string& aIp) { return finder.IsOwnAddress(aIp); };
    if (!Detail::IsExpectedDatagram(aSender.GetAddressText(), aDatagram, aExpected, isOwnAddress)) {
        return false;
    }
    AddAddress(aSender);
    return true;
}

} // namespace IPC::Networking::UDP::Broadcasts
