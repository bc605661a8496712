#pragma once

#include "ipc/networking/tcp/IDispatcher.hpp"

namespace IPC::Networking::Managers {
class ManagerCore;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::TCP::Servers {

// The receiving side's step: the answer to a message that arrived on an accepted connection.
class ServerDispatcher : public IDispatcher {
public:
    explicit ServerDispatcher(Managers::ManagerCore& aManagerCore);

    // A message this machine refuses (a stranger's, one of a type no protocol serves) is answered with an error
    // and raises nothing here.
    Messages::Message Dispatch(Messages::Message& aMessage) override;

private:
    Managers::ManagerCore& mManagerCore;
};

} // namespace IPC::Networking::TCP::Servers
