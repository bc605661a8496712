#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "ipc/utilities/ips/NIC.hpp"

struct ifaddrs;

namespace IPC::Wrappers {
class IOContext;
}

namespace IPC::Utilities::IPs {

// The machine's IPv4 interfaces and the broadcast address of each, refreshed
// every five seconds by one poll for the whole process.
class IPFinder {
public:
    static constexpr std::uint32_t BroadcastLimited = 0xFFFFFFFF;
    static constexpr std::int64_t PollInterval = 5000;

    // Both lists are filled before the constructor returns; throws
    // Exception("Failed finding NICs!") if the interfaces cannot be listed.
    explicit IPFinder(Wrappers::IOContext& aContext);
    ~IPFinder();

    IPFinder(const IPFinder&) = delete;
    IPFinder& operator=(const IPFinder&) = delete;

    // The interfaces as they are now.
    static std::vector<NIC> GetNICs();
    // The entries of aList that are up and IPv4, in list order.
    static std::vector<NIC> GetNICs(const ifaddrs* aList);

    // aIp OR NOT aMask, in host byte order. Throws std::system_error when
    // either text is not a dotted IPv4 address.
    static std::uint32_t GetBroadcast(std::string_view aIp, std::string_view aMask);

    void OnNICChanges();

    // One directed broadcast per interface entry, then 255.255.255.255.
    std::vector<std::uint32_t> GetBroadcasts() const;

    // Compares texts: "010.0.0.1" is not "10.0.0.1".
    bool IsOwnAddress(std::string_view aIp) const;

    // Whether aIp lies in the subnet of one of the interfaces. Throws
    // std::system_error when aIp is not a dotted IPv4 address.
    bool IsInSubnet(std::string_view aIp) const;

private:
    friend class Watch;

    void Apply(std::vector<NIC> aNICs);

    Wrappers::IOContext& mContext;
    std::vector<NIC> mNICs;
    mutable std::shared_mutex mMutexNICs;
    std::vector<std::uint32_t> mBroadcasts;
    mutable std::shared_mutex mMutexBroadcasts;
};

} // namespace IPC::Utilities::IPs
