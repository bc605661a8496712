#pragma once

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols::Responses {

class ProtocolDiscoverResponse : public IProtocol {
public:
    explicit ProtocolDiscoverResponse(Managers::ManagerCore& aManagerCore);

    // Given the discover request it answers, or a discover response this machine sends on its own.
    Messages::Message GetNextMessage(Messages::Message& aMessage) override;
    Messages::Message HandleMessage(Messages::Message& aMessage) override;
};

} // namespace IPC::Networking::Protocols::Responses
