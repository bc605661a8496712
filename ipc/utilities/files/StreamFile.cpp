/*
 * Turns blocking reads and writes at explicit offsets into a sequential stream with callbacks. The
 * constructor opens the file on the calling thread; each operation then runs as a worker job that
 * uses mPosition, advances it and packs its outcome into a Result, which is posted to the
 * io_context for the callback. Since mPosition has no lock, the next operation must wait for the
 * callback of the one before.
 */
#include "ipc/utilities/files/StreamFile.hpp"

#include <utility>

#include <asio/error.hpp>

#include "ipc/utilities/files/FileHandle.hpp"
#include "ipc/utilities/files/FileWorkers.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Utilities::Files {

StreamFile::StreamFile(Wrappers::IOContext& aContext, FileWorkers& aWorkers, const std::filesystem::path& aPath,
                       unsigned int aFlags)
    : mContext(aContext), mWorkers(aWorkers), mPath(aPath) {
    auto opened = FileHandle::Open(mPath, static_cast<int>(aFlags));
    if (opened) {
        mFile = std::move(*opened);
    }
}

StreamFile::~StreamFile() = default;

const std::filesystem::path& StreamFile::GetPath() const {
    return mPath;
}

void StreamFile::ReadAsync(std::uint64_t aSize, CallbackRead aCallback) {
    struct Result {
        std::error_code mError;
        std::shared_ptr<Bytes> mBytes;
    };
    mWorkers.Run(
        mContext.GetContext().get_executor(),
        [self = shared_from_this(), aSize] {
            auto bytes = std::make_shared<Bytes>();
            if (!self->mFile) {
                return Result{asio::error::bad_descriptor, bytes};
            }
            // Grown by what arrives rather than zero-filled up front.
            bytes->resize(aSize);
            const auto read = self->mFile->ReadAt(self->mPosition, *bytes);
            // A failed read hands over an empty block and leaves mPosition alone, so the next read
            // starts at the same offset.
            if (!read) {
                bytes->clear();
                return Result{read.error(), bytes};
            }
            bytes->resize(*read);
            self->mPosition += *read;
            // With 30 bytes left, a read of 100 gives those 30 together with eof. A read that ends
            // exactly at the file's end reports no error; the next one gives eof and no bytes.
            return Result{*read < aSize ? std::error_code(asio::error::eof) : std::error_code{}, bytes};
        },
        [callback = std::move(aCallback)](Result&& aResult) { callback(aResult.mError, std::move(aResult.mBytes)); });
}

void StreamFile::WriteAsync(Bytes&& aBytes, CallbackWrite aCallback) {
    struct Result {
        std::error_code mError;
        std::uint64_t mWritten;
    };
    mWorkers.Run(
        mContext.GetContext().get_executor(),
        [self = shared_from_this(), bytes = std::move(aBytes)] {
            if (!self->mFile) {
                return Result{asio::error::bad_descriptor, 0};
            }
            std::size_t written = 0;
            const auto error = self->mFile->WriteAt(self->mPosition, bytes, written);
            // Advanced on an error too: if 4 of 10 bytes reached the file, the next write
            // continues after those 4.
            self->mPosition += written;
            return Result{error, written};
        },
        [callback = std::move(aCallback)](Result&& aResult) { callback(aResult.mError, aResult.mWritten); });
}

} // namespace IPC::Utilities::Files
