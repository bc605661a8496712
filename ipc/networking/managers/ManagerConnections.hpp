#pragma once

#include <string>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"
#include "ipc/networking/tcp/clients/ClientProcessor.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// The one place that opens TCP connections: every conversation this machine starts,
// and every answer to a request a peer made, on a new connection to the peer's engine port.
class ManagerConnections {
public:
    using OnFail = TCP::Clients::OnFail;

    explicit ManagerConnections(ManagerCore& aManagerCore);

    ManagerConnections(const ManagerConnections&) = delete;
    ManagerConnections& operator=(const ManagerConnections&) = delete;

    // Starts a conversation that delivers aMessage to aIp; aOnFail runs at most once if it fails.
    // The conversation shares aMessage's typed message, so its address and finished flag show here too.
    void Send(
        const std::string& aIp, Messages::Message& aMessage, OnFail aOnFail = [] {});
    // Starts the answer conversation for aRequest, which the peer at aIp sent to this machine.
    void Respond(const std::string& aIp, Messages::Message& aRequest);

private:
    ManagerCore& mManagerCore;
    TCP::Clients::ClientDispatcher mDispatcher;
    TCP::Clients::ClientProcessor mProcessor;
};

} // namespace IPC::Networking::Managers
