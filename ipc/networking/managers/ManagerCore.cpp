#include "ipc/networking/managers/ManagerCore.hpp"

#include <algorithm>
#include <thread>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"

namespace IPC::Networking::Managers {

std::uint8_t ManagerCore::ThreadCount(unsigned int aHardwareConcurrency) {
    // A system that reports no concurrency (0) still needs one worker, and 256 threads must not wrap to none.
    return static_cast<std::uint8_t>(std::clamp(aHardwareConcurrency, 1U, 255U));
}

ManagerCore::ManagerCore(IContextHandler& aContextHandler, const Configuration& aConfiguration)
    : IOContext(ThreadCount(std::thread::hardware_concurrency())), mContextHandler(aContextHandler),
      mConfiguration(aConfiguration),
      mManagerSecurity(std::make_unique<Security::ManagerSecurity>(aConfiguration, aContextHandler)),
      mManagerConnections(*this),
      mManagerPeers(*this, aContextHandler, aConfiguration, mManagerConnections, mIPFinder), mIPFinder(*this),
      mManagerFilesTransfer(
          std::make_unique<Files::ManagerFilesTransfer>(aConfiguration, *this, aContextHandler, mManagerPeers)) {}

ManagerCore::~ManagerCore() {
    // No handler may run on a member that is being destroyed.
    Stop();
}

} // namespace IPC::Networking::Managers
