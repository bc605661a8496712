#pragma once

#include <cstdint>
#include <filesystem>

#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// A receiver's request for the bytes of an announced file. The same record serves both ends of a transfer: the
// receiver builds it, the sender decodes it; only the GUID, the sender's path and the offset travel.
class ContentFileRequest final : public ostrel::IStreamable {
public:
    enum class Direction : std::uint8_t {
        SENDER = 0,
        RECEIVER = 1,
    };

    ContentFileRequest();
    // The receiver's end. An existing destination resumes after the bytes it already holds; one whose size
    // cannot be read (a directory, say) starts at offset 0.
    ContentFileRequest(const std::filesystem::path& aPathReceiver, const ContentFileInfo& aFileInfo);

    void Serialize() override;
    void Deserialize() override;

    const Utilities::GUID& GetGuid() const { return mGuid; }
    const std::filesystem::path& GetPathSender() const { return mPathSender; }
    // Throws on the sender's end, which never learns the destination.
    const std::filesystem::path& GetPathReceiver() const;
    // The sender's end asks the file system each time (0 when the size cannot be read); the receiver's end
    // answers the announced size.
    std::uint64_t GetSize() const;
    std::uint64_t GetOffset() const { return mOffset; }
    void SetOffset(std::uint64_t aOffset) { mOffset = aOffset; }
    Direction GetDirection() const { return mDirection; }

private:
    Utilities::GUID mGuid;
    std::filesystem::path mPathSender;
    std::filesystem::path mPathReceiver;
    std::uint64_t mSize = 0;
    std::uint64_t mOffset = 0;
    Direction mDirection = Direction::SENDER;
};

} // namespace IPC::Networking::Messages::Contents
