#pragma once

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols::Responses {

class ProtocolFileData : public IProtocol {
public:
    explicit ProtocolFileData(Managers::ManagerCore& aManagerCore);

    // On the file's owner: given the file request, the next chunk (or EOS, or an error).
    Messages::Message GetNextMessage(Messages::Message& aMessage) override;
    // On the receiver: write the chunk, acknowledge it (or answer with an error).
    Messages::Message HandleMessage(Messages::Message& aMessage) override;
};

} // namespace IPC::Networking::Protocols::Responses
