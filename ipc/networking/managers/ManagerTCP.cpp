#include "ipc/networking/managers/ManagerTCP.hpp"

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"

namespace IPC::Networking::Managers {

ManagerTCP::ManagerTCP(ManagerCore& aManagerCore)
    : mServer(std::make_shared<TCP::Servers::TCPServerRaw>(aManagerCore, aManagerCore.GetConfiguration().GetPortTCP())),
      mDispatcher(aManagerCore), mProcessor(mDispatcher, aManagerCore) {
    mServer->AcceptAsync([this](TCP::Clients::TCPClient&& aClient) { mProcessor.Process(std::move(aClient)); });
}

} // namespace IPC::Networking::Managers
