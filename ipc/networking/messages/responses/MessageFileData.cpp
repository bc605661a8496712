/*
 * Keeps file chunks out of the record encoding: only the header goes through IMessage, while the
 * bytes are moved in by the constructor and taken out by the accessors.
 */
#include "ipc/networking/messages/responses/MessageFileData.hpp"

#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Messages::Responses {

MessageFileData::MessageFileData() : IMessage(StaticType) {}

MessageFileData::MessageFileData(std::vector<std::uint8_t>&& aBytes, const Utilities::GUID& aGuid)
    : IMessage(StaticType, aGuid), mBytes(std::move(aBytes)) {}

void MessageFileData::Serialize() {
    throw Utilities::Exception("For performance use Release/GetBytes instead!");
}

void MessageFileData::Deserialize() {
    throw Utilities::Exception("For performance use the ctor directly!");
}

// Names the base explicitly, since this class's own Serialize throws.
void MessageFileData::SerializeHeader() {
    IMessage::Serialize();
}

void MessageFileData::DeserializeHeader() {
    IMessage::Deserialize();
}

} // namespace IPC::Networking::Messages::Responses
