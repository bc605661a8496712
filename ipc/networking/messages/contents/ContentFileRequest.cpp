#include "ipc/networking/messages/contents/ContentFileRequest.hpp"

#include <system_error>

#include <sys/stat.h>

#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Messages::Contents {

namespace {

// What the receiver already has: the size of a regular file at the path (one look at it), else 0, which keeps a
// directory or a vanished file from passing for a huge one.
std::uint64_t SizeOnDisk(const std::filesystem::path& aPath) {
    struct stat info {};
    if (::stat(aPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

ContentFileRequest::ContentFileRequest() = default;

ContentFileRequest::ContentFileRequest(const std::filesystem::path& aPathReceiver, const ContentFileInfo& aFileInfo)
    : mGuid(aFileInfo.GetGuid()), mPathSender(aFileInfo.GetPath()), mPathReceiver(aPathReceiver),
      mSize(aFileInfo.GetSize()), mDirection(Direction::RECEIVER) {
    mOffset = SizeOnDisk(aPathReceiver);
}

void ContentFileRequest::Serialize() {
    mSerializer.Write(mGuid);
    mSerializer.Write(mPathSender);
    mSerializer.Write(mOffset);
}

void ContentFileRequest::Deserialize() {
    mDeserializer.Read(mGuid);
    mDeserializer.Read(mPathSender);
    mDeserializer.Read(mOffset);
}

const std::filesystem::path& ContentFileRequest::GetPathReceiver() const {
    if (mDirection == Direction::SENDER) {
        throw Utilities::Exception("The receiver's path is not valid for the sender!");
    }
    return mPathReceiver;
}

std::uint64_t ContentFileRequest::GetSize() const {
    switch (mDirection) {
    case Direction::SENDER:
        return SizeOnDisk(mPathSender);
    case Direction::RECEIVER:
        return mSize;
    }
    throw Utilities::Exception("Invalid ContentFileRequest::Direction!");
}

} // namespace IPC::Networking::Messages::Contents
