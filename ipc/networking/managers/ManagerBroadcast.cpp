#include "ipc/networking/managers/ManagerBroadcast.hpp"

#include <chrono>
#include <system_error>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"

namespace IPC::Networking::Managers {

ManagerBroadcast::ManagerBroadcast(ManagerCore& aManagerCore)
    : mManagerCore(aManagerCore), mContext(aManagerCore, aManagerCore.GetConfiguration(), aManagerCore.GetIPFinder(),
                                           [this](unsigned int aAddress) { HandleAddress(aAddress); }),
      mServer(std::make_unique<UDP::Broadcasts::UDPBroadcastServer>(mContext)),
      mClient(std::make_unique<UDP::Broadcasts::UDPBroadcastClient>(mContext)),
      mTimer(
          aManagerCore,
          std::chrono::milliseconds(aManagerCore.GetConfiguration().GetBroadcastInterval().count() * 1000),
          [this] { Broadcast(); }, true) {
    mServer->Receive();
    mClient->Receive();
    mClient->Broadcast([](const std::error_code&) {});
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
    // The client logs failed sends itself.
    mClient->Broadcast([](const std::error_code&) {});
}

void ManagerBroadcast::HandleAddress(unsigned int aAddress) const {
    mManagerCore.GetManagerPeers().AddHeardCandidate(aAddress);
}

} // namespace IPC::Networking::Managers
