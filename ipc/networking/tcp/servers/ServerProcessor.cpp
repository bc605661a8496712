#include "ipc/networking/tcp/servers/ServerProcessor.hpp"

#include <memory>
#include <string>
#include <system_error>

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/tcp/servers/ServerConnection.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::TCP::Servers {

ServerProcessor::ServerProcessor(ServerDispatcher& aDispatcher, Managers::ManagerCore& aManagerCore)
    : mDispatcher(aDispatcher), mManagerCore(aManagerCore),
      mNextStream(Managers::Files::ManagerFilesTransfer::FirstStream) {}

void ServerProcessor::Process(Clients::TCPClient&& aClient) {
    std::string ip;
    try {
        ip = aClient.GetRemoteAddress();
    } catch (const std::system_error& aError) {
        // Reset right after the accept: nothing to talk to.
        IPC_LOG("{}", aError.code());
        return;
    }
    // A host that holds too many connections loses this one (or an idle one of its own) at once.
    if (!mManagerCore.GetManagerConnections().AdmitIncoming(aClient, ip)) {
        return;
    }
    std::make_shared<ServerConnection>(mDispatcher, mManagerCore.GetManagerFilesTransfer(),
                                       mManagerCore.GetContextHandler(), std::move(aClient), mNextStream++)
        ->Start();
}

} // namespace IPC::Networking::TCP::Servers
