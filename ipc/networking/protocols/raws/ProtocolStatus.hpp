/*
 * Declares the protocol for STATUS messages, which replaces both default steps so that statuses
 * also reach the context handler.
 */
#pragma once

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols::Raws {

class ProtocolStatus : public IProtocol {
public:
    explicit ProtocolStatus(Managers::ManagerCore& aManagerCore);

    Messages::Message GetNextMessage(Messages::Message& aMessage) override;
    Messages::Message HandleMessage(Messages::Message& aMessage) override;
};

} // namespace IPC::Networking::Protocols::Raws
