#pragma once

#include <memory>

#include "ipc/networking/udp/broadcasts/UDPBroadcastClient.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastServer.hpp"
#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// UDP discovery: answers requests, broadcasts its own periodically, and hands every
// newly heard address to the peer table as a candidate.
class ManagerBroadcast {
public:
    explicit ManagerBroadcast(ManagerCore& aManagerCore);
    ~ManagerBroadcast();

    ManagerBroadcast(const ManagerBroadcast&) = delete;
    ManagerBroadcast& operator=(const ManagerBroadcast&) = delete;

    void Broadcast();
    // aAddress in host byte order.
    void HandleAddress(unsigned int aAddress) const;

private:
    ManagerCore& mManagerCore;
    UDP::Broadcasts::UDPBroadcastContext mContext;
    std::unique_ptr<UDP::Broadcasts::UDPBroadcastServer> mServer;
    std::unique_ptr<UDP::Broadcasts::UDPBroadcastClient> mClient;
    Utilities::Times::Timer mTimer;
};

} // namespace IPC::Networking::Managers
