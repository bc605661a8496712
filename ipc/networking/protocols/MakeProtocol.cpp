/*
 * Picks the protocol object for one conversation step. Choose maps a message's type, and for
 * requests and responses its sub-type, to a new protocol, or returns null with a reason.
 * MakeProtocol and MakeProtocolReceived share that mapping and differ only in the exception they
 * make of the reason. MakeProtocolResponse has a mapping of its own, from a request to the
 * protocol that answers it, so a new request type has to be added in both places.
 */
#include "ipc/networking/protocols/MakeProtocol.hpp"

#include "ipc/networking/protocols/Refusal.hpp"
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

namespace {

// The protocol that serves aMessage's own type, or nothing, with aWhy saying why.
std::unique_ptr<IProtocol> Choose(const Messages::Message& aMessage, Managers::ManagerCore& aCore, const char*& aWhy) {
    // Every branch that returns null sets aWhy first, because the callers use it as the exception
    // text. A type without a case, such as ACK or EOS, ends in the outer default.
    switch (aMessage.GetType()) {
    case TypeMessage::REQUEST:
        switch (aMessage.GetTypeRequest()) {
        case TypeMessage::FILE:
            return std::make_unique<Requests::ProtocolFileRequest>(aCore);
        case TypeMessage::DISCOVER:
            return std::make_unique<Requests::ProtocolDiscoverRequest>(aCore);
        default:
            aWhy = "Invalid message request type!";
            return nullptr;
        }
    case TypeMessage::RESPONSE:
        // A RESPONSE of FILE is rejected here: file chunks travel under their own type,
        // RESPONSE_FILE_DATA, which has a case below.
        if (aMessage.GetTypeResponse() == TypeMessage::DISCOVER) {
            return std::make_unique<Responses::ProtocolDiscoverResponse>(aCore);
        }
        aWhy = "Invalid message response type!";
        return nullptr;
    case TypeMessage::RESPONSE_FILE_DATA:
        return std::make_unique<Responses::ProtocolFileData>(aCore);
    case TypeMessage::TEXT:
        return std::make_unique<Raws::ProtocolText>(aCore);
    case TypeMessage::FILE_INFO:
        return std::make_unique<Raws::ProtocolFileInfo>(aCore);
    case TypeMessage::STATUS:
        return std::make_unique<Raws::ProtocolStatus>(aCore);
    default:
        aWhy = "Invalid message type!";
        return nullptr;
    }
}

} // namespace

std::unique_ptr<IProtocol> MakeProtocol(const Messages::Message& aMessage, Managers::ManagerCore& aCore) {
    // Choose only points this at string literals, so the text is still valid after it returns.
    const char* why = "";
    auto protocol = Choose(aMessage, aCore, why);
    if (!protocol) {
        throw Utilities::Exception(why);
    }
    return protocol;
}

std::unique_ptr<IProtocol> MakeProtocolReceived(const Messages::Message& aMessage, Managers::ManagerCore& aCore) {
    const char* why = "";
    auto protocol = Choose(aMessage, aCore, why);
    if (!protocol) {
        throw Refusal(why);
    }
    return protocol;
}

// Chooses by what the answer will be, not by the request's own type: a REQUEST of FILE gives
// ProtocolFileData here, but ProtocolFileRequest in Choose.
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
