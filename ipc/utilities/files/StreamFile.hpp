#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace IPC::Wrappers {
class IOContext;
}

namespace IPC::Utilities::Files {

class FileHandle;
class FileWorkers;

// One open file on the engine's io_context, read or written chunk by chunk without blocking an I/O thread: the
// calls run on the file workers, and the callbacks on the io_context. Reads and writes continue at the current
// file position; one operation at a time. Always owned by a shared pointer: every pending operation holds one.
class StreamFile : public std::enable_shared_from_this<StreamFile> {
public:
    using Bytes = std::vector<std::uint8_t>;
    using CallbackRead = std::function<void(const std::error_code&, std::shared_ptr<Bytes>)>;
    using CallbackWrite = std::function<void(const std::error_code&, std::uint64_t)>;

    // Files that aFlags create get rw-r--r-- before the umask.
    static constexpr unsigned int CreateMode = 0644;

    // aFlags are open(2) flags. A file that cannot be opened does not throw: its first read or write completes
    // with the bad-descriptor error. aWorkers must outlive every operation.
    StreamFile(Wrappers::IOContext& aContext, FileWorkers& aWorkers, const std::filesystem::path& aPath,
               unsigned int aFlags);
    ~StreamFile();

    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    const std::filesystem::path& GetPath() const;

    // Completes with exactly aSize bytes, or with an error (end of file included) and the bytes read before it.
    void ReadAsync(std::uint64_t aSize, CallbackRead aCallback);

    // Completes with the number of bytes written: all of them unless an error is reported.
    void WriteAsync(Bytes&& aBytes, CallbackWrite aCallback);

private:
    Wrappers::IOContext& mContext;
    FileWorkers& mWorkers;
    std::filesystem::path mPath;
    std::shared_ptr<FileHandle> mFile;
    // Only the one running operation moves it.
    std::uint64_t mPosition = 0;
};

} // namespace IPC::Utilities::Files
