/*
 * Writes and reads the header that message classes put before their own fields; both directions
 * must keep the same order, type then GUID.
 */
#include "ipc/networking/messages/IMessage.hpp"

namespace IPC::Networking::Messages {

IMessage::IMessage(Packets::TypeMessage aType) : mType(aType) {}

IMessage::IMessage(Packets::TypeMessage aType, const Utilities::GUID& aGuid) : mType(aType), mGuid(aGuid) {}

void IMessage::Serialize() {
    mSerializer.Write(mType);
    mSerializer.Write(mGuid);
}

void IMessage::Deserialize() {
    auto type = mType;
    mDeserializer.Read(type);
    mDeserializer.Read(mGuid);
}

} // namespace IPC::Networking::Messages
