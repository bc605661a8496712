#pragma once

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols::Requests {

// The request goes out once, is acknowledged, then EOS. The answer travels on a connection of its own
// (ProtocolDiscoverResponse). A known peer that asks has just started: it is asked in turn (see ManagerPeers).
class ProtocolDiscoverRequest : public IProtocol {
public:
    explicit ProtocolDiscoverRequest(Managers::ManagerCore& aManagerCore);

    Messages::Message HandleMessage(Messages::Message& aMessage) override;
};

} // namespace IPC::Networking::Protocols::Requests
