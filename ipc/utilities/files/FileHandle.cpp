#include "ipc/utilities/files/FileHandle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace IPC::Utilities::Files {

namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

} // namespace

std::expected<std::shared_ptr<FileHandle>, std::error_code> FileHandle::Open(const std::filesystem::path& aPath,
                                                                             int aFlags) {
    int descriptor = -1;
    do {
        descriptor = ::open(aPath.c_str(), aFlags | O_CLOEXEC, CreateMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return std::unexpected(LastError());
    }
    return std::make_shared<FileHandle>(descriptor, aPath);
}

FileHandle::FileHandle(int aDescriptor, std::filesystem::path aPath)
    : mDescriptor(aDescriptor), mPath(std::move(aPath)) {}

FileHandle::~FileHandle() {
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
    }
}

std::expected<std::size_t, std::error_code> FileHandle::ReadAt(std::uint64_t aOffset,
                                                               std::span<std::uint8_t> aBuffer) const {
    std::size_t done = 0;
    while (done < aBuffer.size()) {
        const auto got =
            ::pread(mDescriptor, aBuffer.data() + done, aBuffer.size() - done, static_cast<off_t>(aOffset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(LastError());
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return WithinSize(aOffset, done);
}

// A read that races a truncation can come back whole with zeros where the file was cut: the kernel zeroes the
// cut part of a large page-cache folio that the read is still copying from. The size is set before that
// zeroing, so bytes that lie beyond it after the read are not the file's, and are not counted.
std::size_t FileHandle::WithinSize(std::uint64_t aOffset, std::size_t aRead) const {
    struct stat status {};
    if (aRead == 0 || ::fstat(mDescriptor, &status) != 0 || status.st_size < 0) {
        return aRead;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size >= aOffset + aRead) {
        return aRead;
    }
    return size > aOffset ? static_cast<std::size_t>(size - aOffset) : 0;
}

std::error_code FileHandle::WriteAt(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes,
                                    std::size_t& aWritten) const {
    aWritten = 0;
    while (aWritten < aBytes.size()) {
        const auto put = ::pwrite(mDescriptor, aBytes.data() + aWritten, aBytes.size() - aWritten,
                                  static_cast<off_t>(aOffset + aWritten));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (put == 0) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        aWritten += static_cast<std::size_t>(put);
    }
    return {};
}

std::expected<std::uint64_t, std::error_code> FileHandle::Size() const {
    struct stat status {};
    if (::fstat(mDescriptor, &status) != 0) {
        return std::unexpected(LastError());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace IPC::Utilities::Files
