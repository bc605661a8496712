/*
 * Extends the IMessage header with the request's sub-type, written after the base part and read
 * back in the same order.
 */
#include "ipc/networking/messages/requests/IMessageRequest.hpp"

namespace IPC::Networking::Messages::Requests {

IMessageRequest::IMessageRequest(Packets::TypeMessage aTypeRequest)
    : IMessage(Packets::TypeMessage::REQUEST), mTypeRequest(aTypeRequest) {}

IMessageRequest::IMessageRequest(Packets::TypeMessage aTypeRequest, const Utilities::GUID& aGuid)
    : IMessage(Packets::TypeMessage::REQUEST, aGuid), mTypeRequest(aTypeRequest) {}

void IMessageRequest::Serialize() {
    IMessage::Serialize();
    mSerializer.Write(mTypeRequest);
}

void IMessageRequest::Deserialize() {
    IMessage::Deserialize();
    // Reading into a copy consumes the sub-type while mTypeRequest keeps the value its constructor
    // was given.
    auto typeRequest = mTypeRequest;
    mDeserializer.Read(typeRequest);
}

} // namespace IPC::Networking::Messages::Requests
