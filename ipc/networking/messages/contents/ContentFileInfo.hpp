#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// The announcement of a file that a peer offers.
class ContentFileInfo final : public ostrel::IStreamable {
public:
    ContentFileInfo();
    // Stamped with the current time and sized from the file system. A path with nothing at it, or whose size
    // cannot be read (a directory, say), is announced with size 0.
    ContentFileInfo(const std::filesystem::path& aPath, const std::optional<std::uint64_t>& aChecksum);
    ContentFileInfo(const Utilities::GUID& aGuid, const std::filesystem::path& aPath, std::uint64_t aSize,
                    std::uint64_t aTimestamp, const std::optional<std::uint64_t>& aChecksum);

    void Serialize() override;
    void Deserialize() override;

    const Utilities::GUID& GetGuid() const { return mGuid; }
    const std::filesystem::path& GetPath() const { return mPath; }
    std::uint64_t GetSize() const { return mSize; }
    std::uint64_t GetTimestamp() const { return mTimestamp; }
    const std::optional<std::uint64_t>& GetChecksum() const { return mChecksum; }

    // The same file offer whatever its identity.
    bool operator==(const ContentFileInfo& aOther) const;

private:
    Utilities::GUID mGuid;
    std::filesystem::path mPath;
    std::uint64_t mSize = 0;
    std::uint64_t mTimestamp = 0;
    std::optional<std::uint64_t> mChecksum;
};

} // namespace IPC::Networking::Messages::Contents
