#include "ipc/networking/managers/files/ManagerFilesTransferLocal.hpp"

#include <fcntl.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/utilities/files/StreamFile.hpp"

namespace IPC::Networking::Managers::Files {

using Utilities::Files::StreamFile;

namespace {

constexpr unsigned int OpenSource = O_RDONLY;
// The destination must not exist: a copy never overwrites a file.
constexpr unsigned int OpenDestination = O_WRONLY | O_CREAT | O_EXCL;

} // namespace

ManagerFilesTransferLocal::ManagerFilesTransferLocal(ManagerCore& aManagerCore, ManagerFilesChunks& aManagerFilesChunks,
                                                     Utilities::Files::FileWorkers& aFileWorkers)
    : mManagerCore(aManagerCore), mManagerFilesChunks(aManagerFilesChunks), mFileWorkers(aFileWorkers) {}

ManagerFilesTransferLocal::~ManagerFilesTransferLocal() = default;

void ManagerFilesTransferLocal::TransferAsync(const Utilities::GUID& aGuid, const std::filesystem::path& aSource,
                                              const std::filesystem::path& aDestination, OnComplete aOnComplete,
                                              OnProgress aOnProgress) {
    {
        // Held from the check to the insertion, so two copies to one destination cannot both open it.
        std::unique_lock lock(mMutexTransfers);
        if (mTransfers.contains(aDestination)) {
            return;
        }
        // Asked before the destination is created, so a missing source leaves no empty file behind.
        const auto size = std::filesystem::file_size(aSource);
        // The exclusive open below would refuse it too, but only as a bad descriptor at the first write.
        std::error_code statusError;
        if (std::filesystem::exists(std::filesystem::symlink_status(aDestination, statusError))) {
            asio::post(mManagerCore.GetContext(), [onComplete = std::move(aOnComplete)] {
                onComplete(std::make_error_code(std::errc::file_exists));
            });
            return;
        }
        auto source = std::make_shared<StreamFile>(mManagerCore, mFileWorkers, aSource, OpenSource);
        auto destination = std::make_shared<StreamFile>(mManagerCore, mFileWorkers, aDestination, OpenDestination);
        mTransfers.emplace(
            aDestination,
            TransferLocal{Models::Progress(Models::Progress::Type::SEND, 0, static_cast<double>(size), 0, aGuid),
                          std::move(aOnProgress), std::move(aOnComplete), std::move(source), std::move(destination)});
    }
    TransferAsyncInternal(aDestination);
}

void ManagerFilesTransferLocal::TransferAsyncInternal(const std::filesystem::path& aDestination) {
    std::shared_ptr<StreamFile> source;
    Utilities::GUID guid;
    {
        std::unique_lock lock(mMutexTransfers);
        const auto found = mTransfers.find(aDestination);
        if (found == mTransfers.end()) {
            return;
        }
        source = found->second.mSource;
        guid = found->second.mProgress.GetGuid();
    }
    const auto chunk = mManagerFilesChunks.GetChunkSize(guid);
    source->ReadAsync(
        chunk, [this, aDestination](const std::error_code& aError, std::shared_ptr<std::vector<std::uint8_t>> aBytes) {
            OnRead(aDestination, aError, std::move(aBytes));
        });
}

bool ManagerFilesTransferLocal::Contains(const std::filesystem::path& aDestination) const {
    std::shared_lock lock(mMutexTransfers);
    return mTransfers.contains(aDestination);
}

void ManagerFilesTransferLocal::OnRead(const std::filesystem::path& aDestination, const std::error_code& aError,
                                       std::shared_ptr<std::vector<std::uint8_t>> aBytes) {
    // A read that hits the end of the source with bytes in hand is the last, shorter chunk.
    const bool lastChunk = aError == asio::error::eof && !aBytes->empty();
    if (aError && !lastChunk) {
        Finish(aDestination, aError);
        return;
    }
    std::shared_ptr<StreamFile> destination;
    {
        std::unique_lock lock(mMutexTransfers);
        const auto found = mTransfers.find(aDestination);
        if (found == mTransfers.end()) {
            return;
        }
        destination = found->second.mDestination;
    }
    destination->WriteAsync(std::move(*aBytes),
                            [this, aDestination](const std::error_code& aWriteError, std::uint64_t aWritten) {
                                OnWritten(aDestination, aWriteError, aWritten);
                            });
}

void ManagerFilesTransferLocal::OnWritten(const std::filesystem::path& aDestination, const std::error_code& aError,
                                          std::uint64_t aWritten) {
    // Bytes that did not reach the destination are no progress.
    if (aError) {
        Finish(aDestination, aError);
        return;
    }
    Models::Progress progress;
    OnProgress onProgress;
    {
        std::unique_lock lock(mMutexTransfers);
        const auto found = mTransfers.find(aDestination);
        if (found == mTransfers.end()) {
            return;
        }
        auto& transfer = found->second;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(aDestination, sizeError);
        // A destination that can no longer be asked (removed while open) still has what was written to it.
        const double current =
            sizeError ? transfer.mProgress.GetCurrent() + static_cast<double>(aWritten) : static_cast<double>(size);
        transfer.mProgress.SetCurrent(current);
        transfer.mProgress.SetPercentage(current / transfer.mProgress.GetTotal() * 100.0);
        progress = transfer.mProgress;
        onProgress = transfer.mOnProgress;
    }

    // A failing progress handler must not strand the copy: it goes on, and the failure is rethrown afterwards
    // for the worker's guard to record.
    std::exception_ptr failure;
    try {
        onProgress(progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!progress.IsCompleted()) {
        TransferAsyncInternal(aDestination);
    } else {
        Finish(aDestination, {});
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ManagerFilesTransferLocal::Finish(const std::filesystem::path& aDestination, const std::error_code& aError) {
    OnComplete onComplete;
    {
        std::unique_lock lock(mMutexTransfers);
        const auto found = mTransfers.find(aDestination);
        if (found == mTransfers.end()) {
            return;
        }
        onComplete = std::move(found->second.mOnComplete);
        // Closes both files before anyone hears of the end.
        mTransfers.erase(found);
    }
    onComplete(aError);
}

} // namespace IPC::Networking::Managers::Files
