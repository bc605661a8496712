#include "ipc/networking/managers/ManagerBroadcast.hpp"

#include <system_error>

#include <asio/ip/address_v4.hpp>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"

namespace IPC::Networking::Managers {

ManagerBroadcast::ManagerBroadcast(ManagerCore& aManagerCore)
    : mManagerCore(aManagerCore),
      mContext(
          aManagerCore, aManagerCore.GetConfiguration(), aManagerCore.GetIPFinder(),
          [this](unsigned int aAddress) { HandleAddress(aAddress); },
          [this](std::uint32_t aAddress) { return IsKnownOnline(aAddress); }),
      mServer(std::make_unique<UDP::Broadcasts::UDPBroadcastServer>(mContext)),
      mClient(std::make_unique<UDP::Broadcasts::UDPBroadcastClient>(mContext)),
      // The first tick finds the interfaces new: the start-up round asks for answers.
      mTimer(
          aManagerCore,
          std::chrono::milliseconds(aManagerCore.GetConfiguration().GetBroadcastInterval().count() * 1000),
          [this] { Tick(); }, true) {
    mServer->Receive();
    mClient->Receive();
    mTimer.Start(false);
}

ManagerBroadcast::~ManagerBroadcast() {
    try {
        mTimer.Cancel();
    } catch (const std::system_error&) {
        // The wait is gone with the context; nothing is left to stop.
    }
}

void ManagerBroadcast::Broadcast() {
    // Twice to every address: a peer on each subnet hears the request at least twice at once, however the
    // limited broadcast is routed. The client logs failed sends itself.
    mClient->Broadcast([](const std::error_code&) {});
    mClient->Broadcast([](const std::error_code&) {});
}

void ManagerBroadcast::Tick() {
    auto broadcasts = mManagerCore.GetIPFinder().GetBroadcasts();
    const auto now = Clock::now();
    bool changed = false;
    bool skip = false;
    {
        std::lock_guard lock(mMutexTicks);
        if (broadcasts != mBroadcasts) {
            mBroadcasts = std::move(broadcasts);
            mChanged = now;
            mTicksSinceChange = 0;
            changed = true;
        } else {
            ++mTicksSinceChange;
            skip = now - mChanged >= SettleTime && mTicksSinceChange % 2 == 0;
        }
    }
    if (changed) {
        Broadcast();
    } else if (!skip) {
        mClient->BroadcastToInterfaces([](const std::error_code&) {});
    }
}

bool ManagerBroadcast::IsKnownOnline(std::uint32_t aAddress) const {
    return mManagerCore.GetManagerPeers().IsOnlinePeer(asio::ip::address_v4(aAddress).to_string());
}

void ManagerBroadcast::HandleAddress(unsigned int aAddress) const {
    mManagerCore.GetManagerPeers().AddHeardCandidate(aAddress);
}

} // namespace IPC::Networking::Managers
