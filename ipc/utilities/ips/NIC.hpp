#pragma once

#include <string>

namespace IPC::Utilities::IPs {

// One IPv4 address of an interface.
struct NIC {
    std::string mIp;
    // "255.255.255.255" when the interface reports no netmask.
    std::string mMask;
    std::string mName;

    bool operator==(const NIC&) const = default;
};

} // namespace IPC::Utilities::IPs
