/*
 * Streams an error report as a single string, the same field in both directions, with nothing
 * before or after it.
 */
#include "ipc/networking/messages/contents/ContentError.hpp"

namespace IPC::Networking::Messages::Contents {

ContentError::ContentError() = default;

ContentError::ContentError(const std::string& aMessage) : mMessage(aMessage) {}

void ContentError::Serialize() {
    mSerializer.Write(mMessage);
}

void ContentError::Deserialize() {
    mDeserializer.Read(mMessage);
}

} // namespace IPC::Networking::Messages::Contents
