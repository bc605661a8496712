#include "ipc/utilities/files/StreamFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Utilities::Files {

namespace {

// Keeps each read(2)/write(2) to one step and stops at the first error.
std::size_t InSteps(const std::error_code& aError, std::size_t /*aTransferred*/) {
    return aError ? 0 : StreamFile::StepSize;
}

} // namespace

StreamFile::StreamFile(Wrappers::IOContext& aContext, const std::filesystem::path& aPath, unsigned int aFlags)
    : mPath(aPath), mDescriptor(std::make_unique<asio::posix::stream_descriptor>(aContext.GetContext())) {
    const int descriptor = ::open(mPath.c_str(), static_cast<int>(aFlags), CreateMode);
    // A descriptor that failed to open stays unassigned: asio then completes
    // every operation with bad_descriptor, which is what the callers expect.
    if (descriptor >= 0) {
        std::error_code error;
        mDescriptor->assign(descriptor, error);
        if (error) {
            ::close(descriptor);
        }
    }
}

StreamFile::~StreamFile() {
    std::error_code ignored;
    mDescriptor->close(ignored);
}

const std::filesystem::path& StreamFile::GetPath() const {
    return mPath;
}

void StreamFile::ReadAsync(std::uint64_t aSize, CallbackRead aCallback) {
    auto buffer = std::make_shared<Bytes>(aSize);
    asio::async_read(*mDescriptor, asio::buffer(*buffer), InSteps,
                     [self = shared_from_this(), buffer, callback = std::move(aCallback)](const std::error_code& aError,
                                                                                          std::size_t aTransferred) {
                         if (aError) {
                             buffer->resize(aTransferred);
                         }
                         callback(aError, buffer);
                     });
}

void StreamFile::WriteAsync(Bytes&& aBytes, CallbackWrite aCallback) {
    auto buffer = std::make_shared<Bytes>(std::move(aBytes));
    asio::async_write(*mDescriptor, asio::buffer(*buffer), InSteps,
                      [self = shared_from_this(), buffer,
                       callback = std::move(aCallback)](const std::error_code& aError, std::size_t aTransferred) {
                          callback(aError, static_cast<std::uint64_t>(aTransferred));
                      });
}

} // namespace IPC::Utilities::Files
