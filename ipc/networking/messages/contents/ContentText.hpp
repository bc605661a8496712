#pragma once

#include <cstdint>
#include <string>

#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// A text message: its identity, the UTF-8 text and its creation time.
class ContentText final : public ostrel::IStreamable {
public:
    ContentText();
    // Stamped with the current time.
    explicit ContentText(const std::string& aText);
    ContentText(const Utilities::GUID& aGuid, const std::string& aText, std::uint64_t aTimestamp);

    void Serialize() override;
    void Deserialize() override;

    const Utilities::GUID& GetGuid() const { return mGuid; }
    void SetGuid(const Utilities::GUID& aGuid) { mGuid = aGuid; }
    const std::string& GetText() const { return mText; }
    std::uint64_t GetTimestamp() const { return mTimestamp; }

    // Two texts are the same text whatever their identities.
    bool operator==(const ContentText& aOther) const;

private:
    Utilities::GUID mGuid;
    std::string mText;
    std::uint64_t mTimestamp = 0;
};

} // namespace IPC::Networking::Messages::Contents
