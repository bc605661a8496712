/*
 * Filters received datagrams and decides which senders the owner hears about and which askers get
 * an answer. A datagram that passes AcceptDatagram leads to AddAddress, which reports the sender
 * unless that happened within ReportGap; the server then asks ShouldAnswer. Handlers on several
 * threads share the two address records, so mMutex guards both, while the owner's callbacks run
 * outside it.
 */
#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"

#include <mutex>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/udp/broadcasts/detail/DatagramCheck.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"

namespace IPC::Networking::UDP::Broadcasts {

// The I/O context, configuration and finder are kept as references and must outlive this object;
// the callbacks and both address records are its own.
UDPBroadcastContext::UDPBroadcastContext(Wrappers::IOContext& aIOContext, const Configuration& aConfiguration,
                                         Utilities::IPs::IPFinder& aIPFinder, CallbackAddress aOnAddress,
                                         CallbackKnownOnline aKnownOnline)
    : mIOContext(aIOContext), mConfiguration(aConfiguration), mIPFinder(aIPFinder), mOnAddress(std::move(aOnAddress)),
      mKnownOnline(std::move(aKnownOnline)), mKnownAddresses(ReportGap, MaxKnownAddresses),
      mAnswers(MaxKnownAddresses) {}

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
    bool report = false;
    {
        std::lock_guard lock(mMutex);
        // Check and timestamp are one locked step, so when two threads hear the same address at
        // once, only one of them reports it.
        report = mKnownAddresses.Report(address, Detail::HeardAddresses::Clock::now());
    }
    // Outside the lock: the owner may take its own locks, and may take its time.
    if (report && mOnAddress) {
        mOnAddress(address);
    }
}

bool UDPBroadcastContext::AcceptDatagram(const Wrappers::EndpointUDP& aSender,
                                         const std::vector<std::uint8_t>& aDatagram, const std::string& aExpected) {
    const auto& finder = GetIPFinder();
    const auto isOwnAddress = [&finder](const std::string& aIp) { return finder.IsOwnAddress(aIp); };
    // The expected text depends on the caller: the client passes the response, the server the
    // request.
    if (!Detail::IsExpectedDatagram(aSender.GetAddressText(), aDatagram, aExpected, isOwnAddress)) {
        return false;
    }
    AddAddress(aSender);
    return true;
}

bool UDPBroadcastContext::ShouldAnswer(const Wrappers::EndpointUDP& aSender) {
    const auto address = aSender.GetAddress();
    // Asked before the lock: the owner takes locks of its own.
    const bool knownOnline = mKnownOnline && mKnownOnline(address);
    // The clock is read while the lock is held, so request times are recorded in order and a gap
    // between them is never negative.
    std::lock_guard lock(mMutex);
    return mAnswers.Answer(address, knownOnline, Detail::PingAnswers::Clock::now());
}

} // namespace IPC::Networking::UDP::Broadcasts
