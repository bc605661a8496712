#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/networking/udp/broadcasts/UDPBroadcastClient.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastServer.hpp"
#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// UDP discovery: answers requests, broadcasts its own periodically, and hands every
// newly heard address to the peer table as a candidate.
//
// A round that asks for answers goes out at start, when the interfaces change and when Broadcast is called: the
// request twice to every broadcast address, which every peer that hears it answers (see Detail::PingAnswers).
// Between those, a tick sends the request once per interface, which peers that know this machine hear without
// answering: it keeps this machine known (and alive to their liveness checks) and introduces it to those that do
// not know it yet, which answer. Once the interfaces have stayed the same for SettleTime, every second tick does.
class ManagerBroadcast {
public:
    static constexpr auto SettleTime = std::chrono::seconds(60);

    explicit ManagerBroadcast(ManagerCore& aManagerCore);
    ~ManagerBroadcast();

    ManagerBroadcast(const ManagerBroadcast&) = delete;
    ManagerBroadcast& operator=(const ManagerBroadcast&) = delete;

    // A round that asks every peer that hears it for an answer.
    void Broadcast();
    // aAddress in host byte order.
    void HandleAddress(unsigned int aAddress) const;

private:
    using Clock = std::chrono::steady_clock;

    void Tick();
    bool IsKnownOnline(std::uint32_t aAddress) const;

    ManagerCore& mManagerCore;
    UDP::Broadcasts::UDPBroadcastContext mContext;
    std::unique_ptr<UDP::Broadcasts::UDPBroadcastServer> mServer;
    std::unique_ptr<UDP::Broadcasts::UDPBroadcastClient> mClient;
    // The broadcast addresses at the last tick, when they last changed, and the ticks since.
    std::mutex mMutexTicks;
    std::vector<std::uint32_t> mBroadcasts;
    Clock::time_point mChanged;
    std::uint64_t mTicksSinceChange = 0;
    // Ticks once in its constructor: declared after what Tick uses.
    Utilities::Times::Timer mTimer;
};

} // namespace IPC::Networking::Managers
