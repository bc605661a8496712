#pragma once

#include "ipc/networking/messages/contents/ContentStatusType.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// A delivery status report about an earlier text or file announcement.
class ContentStatus final : public ostrel::IStreamable {
public:
    using Type = ContentStatusType;

    ContentStatus();
    ContentStatus(const Utilities::GUID& aGuid, Type aType);

    void Serialize() override;
    void Deserialize() override;

    // The GUID of the message that the status is about.
    const Utilities::GUID& GetGuid() const { return mGuid; }
    Type GetType() const { return mType; }

private:
    Utilities::GUID mGuid;
    Type mType = Type::UNKNOWN;
};

} // namespace IPC::Networking::Messages::Contents
