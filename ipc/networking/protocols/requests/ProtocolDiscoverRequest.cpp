#include "ipc/networking/protocols/requests/ProtocolDiscoverRequest.hpp"

namespace IPC::Networking::Protocols::Requests {

ProtocolDiscoverRequest::ProtocolDiscoverRequest(Managers::ManagerCore& aManagerCore)
    : IProtocol(aManagerCore, Packets::TypeMessage::REQUEST, Packets::TypeMessage::DISCOVER) {}

} // namespace IPC::Networking::Protocols::Requests
