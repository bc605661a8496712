/*
 * Builds text messages and streams them as GUID, text and timestamp, an order that Serialize and
 * Deserialize have to share.
 */
#include "ipc/networking/messages/contents/ContentText.hpp"

#include "ipc/networking/messages/contents/Clock.hpp"

namespace IPC::Networking::Messages::Contents {

ContentText::ContentText() = default;

ContentText::ContentText(const std::string& aText) : mText(aText), mTimestamp(NowMilliseconds()) {}

ContentText::ContentText(const Utilities::GUID& aGuid, const std::string& aText, std::uint64_t aTimestamp)
    : mGuid(aGuid), mText(aText), mTimestamp(aTimestamp) {}

void ContentText::Serialize() {
    mSerializer.Write(mGuid);
    mSerializer.Write(mText);
    mSerializer.Write(mTimestamp);
}

void ContentText::Deserialize() {
    mDeserializer.Read(mGuid);
    mDeserializer.Read(mText);
    mDeserializer.Read(mTimestamp);
}

// The GUID is left out but the time counts: equal words stamped 1000 and 1001 compare as different
// texts.
bool ContentText::operator==(const ContentText& aOther) const {
    return mText == aOther.mText && mTimestamp == aOther.mTimestamp;
}

} // namespace IPC::Networking::Messages::Contents
