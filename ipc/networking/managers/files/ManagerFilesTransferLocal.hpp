#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <system_error>

#include "ipc/models/Progress.hpp"
#include "ipc/networking/managers/files/ManagerFilesChunks.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Utilities::Files {
class FileWorkers;
class StreamFile;
} // namespace IPC::Utilities::Files

namespace IPC::Networking::Managers {
class ManagerCore;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::Managers::Files {

// Chunk sizes of the engine's transfers, one entry per transfer GUID.
using ManagerFilesChunks = BasicManagerFilesChunks<Utilities::GUID>;

// Copies of a file within this machine, chunk by chunk through asynchronous file streams (the file workers do
// the reading and writing). A copy is keyed by its destination; each read or write is started from the completion
// of the one before, so the steps of one copy never overlap.
class ManagerFilesTransferLocal {
public:
    using OnComplete = std::function<void(const std::error_code&)>;
    using OnProgress = std::function<void(const Models::Progress&)>;

    ManagerFilesTransferLocal(ManagerCore& aManagerCore, ManagerFilesChunks& aManagerFilesChunks,
                              Utilities::Files::FileWorkers& aFileWorkers);
    ~ManagerFilesTransferLocal();

    ManagerFilesTransferLocal(const ManagerFilesTransferLocal&) = delete;
    ManagerFilesTransferLocal& operator=(const ManagerFilesTransferLocal&) = delete;

    // Starts copying aSource to aDestination, which must not exist yet. Nothing happens when a copy to
    // aDestination is already running. A source whose size cannot be read throws std::filesystem_error.
    // aOnProgress runs after every chunk written; aOnComplete once at the end, with the error that ended the
    // copy or with no error.
    void TransferAsync(const Utilities::GUID& aGuid, const std::filesystem::path& aSource,
                       const std::filesystem::path& aDestination, OnComplete aOnComplete, OnProgress aOnProgress);

    // Reads and writes the next chunk of the copy to aDestination.
    void TransferAsyncInternal(const std::filesystem::path& aDestination);

    // Whether a copy to aDestination is running.
    bool Contains(const std::filesystem::path& aDestination) const;

private:
    struct TransferLocal {
        Models::Progress mProgress;
        OnProgress mOnProgress;
        OnComplete mOnComplete;
        std::shared_ptr<Utilities::Files::StreamFile> mSource;
        std::shared_ptr<Utilities::Files::StreamFile> mDestination;
    };

    void OnRead(const std::filesystem::path& aDestination, const std::error_code& aError,
                std::shared_ptr<std::vector<std::uint8_t>> aBytes);
    void OnWritten(const std::filesystem::path& aDestination, const std::error_code& aError, std::uint64_t aWritten);
    // Takes the copy out of the registry and reports how it ended.
    void Finish(const std::filesystem::path& aDestination, const std::error_code& aError);

    ManagerCore& mManagerCore;
    ManagerFilesChunks& mManagerFilesChunks;
    Utilities::Files::FileWorkers& mFileWorkers;
    mutable std::shared_mutex mMutexTransfers;
    std::map<std::filesystem::path, TransferLocal> mTransfers;
};

} // namespace IPC::Networking::Managers::Files
