#pragma once

#include "ipc/networking/messages/IMessage.hpp"

namespace IPC::Networking::Messages::Responses {

// A response: type RESPONSE, and a sub-type that says which response.
class IMessageResponse : public IMessage {
public:
    explicit IMessageResponse(Packets::TypeMessage aTypeResponse);
    IMessageResponse(Packets::TypeMessage aTypeResponse, const Utilities::GUID& aGuid);

    // The header: type, GUID, then the sub-type.
    void Serialize() override;
    void Deserialize() override;

    Packets::TypeMessage GetTypeResponse() const { return mTypeResponse; }

protected:
    IMessageResponse(const IMessageResponse&) = default;
    IMessageResponse& operator=(const IMessageResponse&) = default;

    // Fixed by the concrete class, like the type.
    Packets::TypeMessage mTypeResponse;
};

} // namespace IPC::Networking::Messages::Responses
