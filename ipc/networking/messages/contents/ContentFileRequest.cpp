#include "ipc/networking/messages/contents/ContentFileRequest.hpp"

#include <system_error>

#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Messages::Contents {

namespace {

// A failed size query answers -1; 0 keeps a directory or a vanished file from passing for a huge one.
std::uint64_t SizeOnDisk(const std::filesystem::path& aPath) {
    std::error_code error;
    const auto size = std::filesystem::file_size(aPath, error);
    return error ? 0 : size;
}

} // namespace

ContentFileRequest::ContentFileRequest() = default;

ContentFileRequest::ContentFileRequest(const std::filesystem::path& aPathReceiver, const ContentFileInfo& aFileInfo)
    : mGuid(aFileInfo.GetGuid()), mPathSender(aFileInfo.GetPath()), mPathReceiver(aPathReceiver),
      mSize(aFileInfo.GetSize()), mDirection(Direction::RECEIVER) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(aPathReceiver, error))) {
        mOffset = SizeOnDisk(aPathReceiver);
    }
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
