#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/networking/udp/broadcasts/detail/HeardAddresses.hpp"
#include "ipc/networking/udp/broadcasts/detail/PingAnswers.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"
#include "ipc/wrappers/EndpointUDP.hpp"

namespace IPC::Wrappers {
class IOContext;
} // namespace IPC::Wrappers

namespace IPC::Utilities::IPs {
class IPFinder;
} // namespace IPC::Utilities::IPs

namespace IPC::Networking {
class Configuration;
} // namespace IPC::Networking

namespace IPC::Networking::UDP::Broadcasts {

// What the discovery client and server share: the settings, the interface
// finder, the addresses lately reported to the owner, and which askers are answered.
class UDPBroadcastContext : public Utilities::Patterns::UnCopyable {
public:
    // Gets a newly heard IPv4 address in host byte order.
    using CallbackAddress = std::function<void(std::uint32_t)>;
    // Whether the IPv4 address (host byte order) is a peer that the owner knows as online.
    using CallbackKnownOnline = std::function<bool(std::uint32_t)>;

    // How many addresses are remembered as reported.
    static constexpr std::size_t MaxKnownAddresses = 1024;
    // However often an address is heard, it is reported at most once per ReportGap: well below the peers'
    // broadcast period, so that the owner sees both a peer's silence and its return within seconds (every peer
    // broadcasts every few seconds), yet a flood of datagrams from one sender costs the owner next to nothing.
    static constexpr std::chrono::seconds ReportGap{2};

    // Without aKnownOnline every request is answered.
    UDPBroadcastContext(Wrappers::IOContext& aIOContext, const Configuration& aConfiguration,
                        Utilities::IPs::IPFinder& aIPFinder, CallbackAddress aOnAddress,
                        CallbackKnownOnline aKnownOnline = {});

    Wrappers::IOContext& GetIOContext() const { return mIOContext; }
    Utilities::IPs::IPFinder& GetIPFinder() const { return mIPFinder; }

    const std::string& GetRequest() const;
    const std::string& GetResponse() const;
    std::uint16_t GetClientPort() const;
    std::uint16_t GetServerPort() const;

    // Reports the endpoint's address to the owner when it is heard, at most once per ReportGap.
    void AddAddress(const Wrappers::EndpointUDP& aEndpoint);

    // A received datagram that is exactly the expected payload from another machine
    // adds its sender's address; answers whether it did.
    bool AcceptDatagram(const Wrappers::EndpointUDP& aSender, const std::vector<std::uint8_t>& aDatagram,
                        const std::string& aExpected);

    // Whether an accepted request from aSender is answered (see Detail::PingAnswers).
    bool ShouldAnswer(const Wrappers::EndpointUDP& aSender);

private:
    Wrappers::IOContext& mIOContext;
    const Configuration& mConfiguration;
    Utilities::IPs::IPFinder& mIPFinder;
    CallbackAddress mOnAddress;
    CallbackKnownOnline mKnownOnline;
    std::mutex mMutex;
    Detail::HeardAddresses mKnownAddresses;
    Detail::PingAnswers mAnswers;
};

} // namespace IPC::Networking::UDP::Broadcasts
