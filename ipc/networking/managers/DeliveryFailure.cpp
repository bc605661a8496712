/*
 * Builds the callback that turns a failed delivery into a FAILED status event for the application.
 */
#include "ipc/networking/managers/DeliveryFailure.hpp"

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers {

TCP::Clients::OnFail ReportUndelivered(ManagerCore& aManagerCore, const std::string& aIp,
                                        const Utilities::GUID& aGuid) {
    // The callback may run long after this function returns, so it owns copies of the address and
    // GUID. The core is held by reference and has to outlive it.
    return [&core = aManagerCore, ip = aIp, guid = aGuid](TCP::Clients::Undelivered aHow) {
        IPC_LOG("The message '{}' to '{}' could not be delivered", guid, ip);
        // Other kinds of failure leave the peer's standing alone. The peer is marked before it is
        // looked up for the event below.
        if (aHow == TCP::Clients::Undelivered::Unreachable) {
            core.GetManagerPeers().Unreachable(ip);
        }
        core.GetContextHandler().OnChangeMessageStatus(
            core.GetManagerPeers().GetPeerOrAddress(ip),
            Messages::Contents::ContentStatus(guid, Messages::Contents::ContentStatus::Type::FAILED));
    };
}

} // namespace IPC::Networking::Managers
