#pragma once

#include <memory>

#include "ipc/networking/protocols/IProtocol.hpp"

namespace IPC::Networking::Protocols {

// The protocol that serves aMessage's own type.
std::unique_ptr<IProtocol> MakeProtocol(const Messages::Message& aMessage, Managers::ManagerCore& aCore);

// The protocol that produces the answer to the request aRequest.
std::unique_ptr<IProtocol> MakeProtocolResponse(const Messages::Message& aRequest, Managers::ManagerCore& aCore);

} // namespace IPC::Networking::Protocols
