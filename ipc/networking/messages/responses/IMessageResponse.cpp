/*
 * Adds the response's sub-type behind the IMessage header; both directions run the base part
 * first, so the order on each side agrees.
 */
#include "ipc/networking/messages/responses/IMessageResponse.hpp"

namespace IPC::Networking::Messages::Responses {

IMessageResponse::IMessageResponse(Packets::TypeMessage aTypeResponse)
    : IMessage(Packets::TypeMessage::RESPONSE), mTypeResponse(aTypeResponse) {}

IMessageResponse::IMessageResponse(Packets::TypeMessage aTypeResponse, const Utilities::GUID& aGuid)
    : IMessage(Packets::TypeMessage::RESPONSE, aGuid), mTypeResponse(aTypeResponse) {}

void IMessageResponse::Serialize() {
    IMessage::Serialize();
    mSerializer.Write(mTypeResponse);
}

void IMessageResponse::Deserialize() {
    IMessage::Deserialize();
    // The sub-type is read into a copy, so received data cannot change which response this object
    // is.
    auto typeResponse = mTypeResponse;
    mDeserializer.Read(typeResponse);
}

} // namespace IPC::Networking::Messages::Responses
