#pragma once

#include <memory>

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols {

// The protocol that serves aMessage's own type; a type that none serves is an engine fault (Utilities::Exception).
std::unique_ptr<IProtocol> MakeProtocol(const Messages::Message& aMessage, Managers::ManagerCore& aCore);

// The same for a message that arrived from the network, where a type that none serves is the sender's doing:
// it is refused (Refusal) with the same text.
std::unique_ptr<IProtocol> MakeProtocolReceived(const Messages::Message& aMessage, Managers::ManagerCore& aCore);

// The protocol that produces the answer to the request aRequest.
std::unique_ptr<IProtocol> MakeProtocolResponse(const Messages::Message& aRequest, Managers::ManagerCore& aCore);

} // namespace IPC::Networking::Protocols
