/*
 * Streams address, name, online flag and operating system in one fixed order that both ends must
 * share; a newly built description has an empty address until SetIp or decoding fills it.
 */
#include "ipc/networking/messages/contents/ContentPeer.hpp"

namespace IPC::Networking::Messages::Contents {

ContentPeer::ContentPeer() = default;

ContentPeer::ContentPeer(const std::string& aName, bool aOnline) : mName(aName), mOnline(aOnline) {}

void ContentPeer::Serialize() {
    mSerializer.Write(mIp);
    mSerializer.Write(mName);
    mSerializer.Write(mOnline);
    mSerializer.Write(mOs);
}

void ContentPeer::Deserialize() {
    mDeserializer.Read(mIp);
    mDeserializer.Read(mName);
    mDeserializer.Read(mOnline);
    mDeserializer.Read(mOs);
}

} // namespace IPC::Networking::Messages::Contents
