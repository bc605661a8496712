#pragma once

#include <memory>

#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "ipc/networking/tcp/servers/ServerProcessor.hpp"
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// The listening server; every accepted connection goes to the server processor.
class ManagerTCP {
public:
    explicit ManagerTCP(ManagerCore& aManagerCore);

    ManagerTCP(const ManagerTCP&) = delete;
    ManagerTCP& operator=(const ManagerTCP&) = delete;

private:
    std::shared_ptr<TCP::Servers::TCPServerRaw> mServer;
    // The encrypted port; none while encryption is off.
    std::shared_ptr<TCP::Servers::TCPServerRaw> mServerEncrypted;
    TCP::Servers::ServerDispatcher mDispatcher;
    TCP::Servers::ServerProcessor mProcessor;
};

} // namespace IPC::Networking::Managers
