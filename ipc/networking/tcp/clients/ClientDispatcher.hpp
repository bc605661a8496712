#pragma once

#include "ipc/networking/tcp/IDispatcher.hpp"

namespace IPC::Networking::Managers {
class ManagerCore;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::TCP::Clients {

// The conducting side's step: what to send next on a connection this machine opened.
class ClientDispatcher : public IDispatcher {
public:
    explicit ClientDispatcher(Managers::ManagerCore& aManagerCore);

    // The next message to send for aMessage.
    Messages::Message Dispatch(Messages::Message& aMessage) override;
    // The next message of the answer to aRequest, a request the peer sent to this machine. A request this
    // machine refuses (from a stranger) is answered with an error and raises nothing here.
    Messages::Message DispatchResponse(Messages::Message& aRequest);

private:
    Managers::ManagerCore& mManagerCore;
};

} // namespace IPC::Networking::TCP::Clients
