/*
 * Deserialize reads the fields in the order Serialize writes them, GUID then type, so the two
 * methods have to change together.
 */
#include "ipc/networking/messages/contents/ContentStatus.hpp"

namespace IPC::Networking::Messages::Contents {

ContentStatus::ContentStatus() = default;

ContentStatus::ContentStatus(const Utilities::GUID& aGuid, Type aType) : mGuid(aGuid), mType(aType) {}

void ContentStatus::Serialize() {
    mSerializer.Write(mGuid);
    mSerializer.Write(mType);
}

void ContentStatus::Deserialize() {
    mDeserializer.Read(mGuid);
    mDeserializer.Read(mType);
}

} // namespace IPC::Networking::Messages::Contents
