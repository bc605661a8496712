#pragma once

#include "ipc/networking/messages/IMessage.hpp"

namespace IPC::Networking::Messages::Requests {

// A request: type REQUEST, and a sub-type that says which request.
class IMessageRequest : public IMessage {
public:
    explicit IMessageRequest(Packets::TypeMessage aTypeRequest);
    IMessageRequest(Packets::TypeMessage aTypeRequest, const Utilities::GUID& aGuid);

    // The header: type, GUID, then the sub-type.
    void Serialize() override;
    void Deserialize() override;

    Packets::TypeMessage GetTypeRequest() const { return mTypeRequest; }

protected:
    IMessageRequest(const IMessageRequest&) = default;
    IMessageRequest& operator=(const IMessageRequest&) = default;

    // Fixed by the concrete class, like the type.
    Packets::TypeMessage mTypeRequest;
};

} // namespace IPC::Networking::Messages::Requests
