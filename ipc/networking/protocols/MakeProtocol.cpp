#include "ipc/networking/protocols/MakeProtocol.hpp"

#include "ipc/networking/protocols/raws/ProtocolFileInfo.hpp"
#include "ipc/networking/protocols/raws/ProtocolStatus.hpp"
#include "ipc/networking/protocols/raws/ProtocolText.hpp"
#include "ipc/networking/protocols/requests/ProtocolDiscoverRequest.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/protocols/responses/ProtocolDiscoverResponse.hpp"
#include "ipc/networking/protocols/responses/ProtocolFileData.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Protocols {

using Packets::TypeMessage;

std::unique_ptr<IProtocol> MakeProtocol(const Messages::Message& aMessage, Managers::ManagerCore& aCore) {
    switch (aMessage.GetType()) {
    case TypeMessage::REQUEST:
        switch (aMessage.GetTypeRequest()) {
        case TypeMessage::FILE:
            return std::make_unique<Requests::ProtocolFileRequest>(aCore);
        case TypeMessage::DISCOVER:
            return std::make_unique<Requests::ProtocolDiscoverRequest>(aCore);
        default:
            throw Utilities::Exception("Invalid message request type!");
        }
    case TypeMessage::RESPONSE:
        if (aMessage.GetTypeResponse() == TypeMessage::DISCOVER) {
            return std::make_unique<Responses::ProtocolDiscoverResponse>(aCore);
        }
        throw Utilities::Exception("Invalid message response type!");
    case TypeMessage::RESPONSE_FILE_DATA:
        return std::make_unique<Responses::ProtocolFileData>(aCore);
    case TypeMessage::TEXT:
        return std::make_unique<Raws::ProtocolText>(aCore);
    case TypeMessage::FILE_INFO:
        return std::make_unique<Raws::ProtocolFileInfo>(aCore);
    case TypeMessage::STATUS:
        return std::make_unique<Raws::ProtocolStatus>(aCore);
    default:
        throw Utilities::Exception("Invalid message type!");
    }
}

std::unique_ptr<IProtocol> MakeProtocolResponse(const Messages::Message& aRequest, Managers::ManagerCore& aCore) {
    if (aRequest.GetType() != TypeMessage::REQUEST) {
        throw Utilities::Exception("Invalid message type!");
    }
    switch (aRequest.GetTypeRequest()) {
    case TypeMessage::FILE:
        return std::make_unique<Responses::ProtocolFileData>(aCore);
    case TypeMessage::DISCOVER:
        return std::make_unique<Responses::ProtocolDiscoverResponse>(aCore);
    default:
        throw Utilities::Exception("Invalid request message type!");
    }
}

} // namespace IPC::Networking::Protocols
