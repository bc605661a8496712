#pragma once

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols::Requests {

// Both steps are the defaults: the request goes out once, is acknowledged, then EOS.
// The answer travels on a connection of its own (ProtocolDiscoverResponse).
class ProtocolDiscoverRequest : public IProtocol {
public:
    explicit ProtocolDiscoverRequest(Managers::ManagerCore& aManagerCore);
};

} // namespace IPC::Networking::Protocols::Requests
