/*
 * Builds file announcements, either from the file system or from given values, and streams their
 * five fields. Serialize and Deserialize must list the fields in the same order, since the reader
 * relies on position alone.
 */
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"

#include <system_error>

#include "ipc/networking/messages/contents/Clock.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Messages::Contents {

ContentFileInfo::ContentFileInfo() = default;

ContentFileInfo::ContentFileInfo(const std::filesystem::path& aPath, const std::optional<std::uint64_t>& aChecksum)
    : mPath(aPath), mTimestamp(NowMilliseconds()), mChecksum(aChecksum) {
    // With an error_code, these queries report failure through the variable instead of throwing,
    // so a missing file does not abort construction.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(aPath, error))) {
        IPC_LOG("{} does not exists: {}", aPath.string(), error.message());
        return;
    }
    const auto size = std::filesystem::file_size(aPath, error);
    if (error) {
        // The failed query answers -1; announcing that would promise a file of 16 EiB.
        IPC_LOG("{} has no readable size: {}", aPath.string(), error.message());
        return;
    }
    // Assigned only after both checks pass; the early returns leave the default of 0.
    mSize = size;
}

ContentFileInfo::ContentFileInfo(const Utilities::GUID& aGuid, const std::filesystem::path& aPath, std::uint64_t aSize,
                                 std::uint64_t aTimestamp, const std::optional<std::uint64_t>& aChecksum)
    : mGuid(aGuid), mPath(aPath), mSize(aSize), mTimestamp(aTimestamp), mChecksum(aChecksum) {}

void ContentFileInfo::Serialize() {
    mSerializer.Write(mGuid);
    mSerializer.Write(mPath);
    mSerializer.Write(mSize);
    mSerializer.Write(mTimestamp);
    mSerializer.Write(mChecksum);
}

void ContentFileInfo::Deserialize() {
    mDeserializer.Read(mGuid);
    mDeserializer.Read(mPath);
    mDeserializer.Read(mSize);
    mDeserializer.Read(mTimestamp);
    mDeserializer.Read(mChecksum);
}

bool ContentFileInfo::operator==(const ContentFileInfo& aOther) const {
    // The timestamp counts: announcing one unchanged file at 1000 ms and again at 1001 ms gives
    // two unequal offers.
    return mPath == aOther.mPath && mSize == aOther.mSize && mTimestamp == aOther.mTimestamp &&
           mChecksum == aOther.mChecksum;
}

} // namespace IPC::Networking::Messages::Contents
