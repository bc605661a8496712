#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace IPC::Utilities::Files {

// One open file, read and written at explicit offsets (pread/pwrite), so that several chunks of one transfer
// never depend on a shared file position. The calls block: run them on the file workers, not on an I/O thread.
class FileHandle {
public:
    // Files that aFlags create get rw-r--r-- before the umask.
    static constexpr mode_t CreateMode = 0644;

    // aFlags are open(2) flags; O_CLOEXEC is always added.
    static std::expected<std::shared_ptr<FileHandle>, std::error_code> Open(const std::filesystem::path& aPath,
                                                                            int aFlags);

    FileHandle(int aDescriptor, std::filesystem::path aPath);
    ~FileHandle();

    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int GetDescriptor() const { return mDescriptor; }
    const std::filesystem::path& GetPath() const { return mPath; }

    // Fills aBuffer from aOffset on; fewer bytes only where the file ends (also where it was cut while it was
    // read). Returns how many bytes were read.
    std::expected<std::size_t, std::error_code> ReadAt(std::uint64_t aOffset, std::span<std::uint8_t> aBuffer) const;

    // Writes all of aBytes at aOffset. On an error, aWritten tells how many of them reached the file.
    std::error_code WriteAt(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes, std::size_t& aWritten) const;

    // The file's size now.
    std::expected<std::uint64_t, std::error_code> Size() const;

private:
    std::size_t WithinSize(std::uint64_t aOffset, std::size_t aRead) const;

    int mDescriptor;
    std::filesystem::path mPath;
};

} // namespace IPC::Utilities::Files
