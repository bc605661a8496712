/*
 * Sets up a server on the plain port and, when security is enabled, another on the TLS port. Both
 * hand each accepted client to the same processor, through its plain or its encrypted entry.
 */
#include "ipc/networking/managers/ManagerTCP.hpp"

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"

namespace IPC::Networking::Managers {

ManagerTCP::ManagerTCP(ManagerCore& aManagerCore)
    : mServer(std::make_shared<TCP::Servers::TCPServerRaw>(aManagerCore, aManagerCore.GetConfiguration().GetPortTCP())),
      mDispatcher(aManagerCore), mProcessor(mDispatcher, aManagerCore) {
    // Accepting starts in the constructor body because the handler uses mProcessor, which is
    // constructed after mServer.
    mServer->AcceptAsync([this](TCP::Clients::TCPClient&& aClient) { mProcessor.Process(std::move(aClient)); });
    if (aManagerCore.GetManagerSecurity().IsEnabled()) {
        mServerEncrypted =
            std::make_shared<TCP::Servers::TCPServerRaw>(aManagerCore, aManagerCore.GetConfiguration().GetPortTLS());
        mServerEncrypted->AcceptAsync(
            [this](TCP::Clients::TCPClient&& aClient) { mProcessor.ProcessEncrypted(std::move(aClient)); });
    }
}

} // namespace IPC::Networking::Managers
