#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "ipc/networking/managers/files/FileChunkInfo.hpp"

namespace IPC::Networking::Managers::Files {

// One FileChunkInfo per transfer identifier, created on the first query and
// kept for the life of the registry, so a resumed or repeated transfer goes on
// with the sizes it has learned. TKey is the transfer's identifier (ordered).
template <typename TKey> class BasicManagerFilesChunks {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::uint64_t SizeDataset = 3;
    static constexpr double SizeIncrease = 2.0;
    static constexpr double SizeDecrease = 0.5;

    // aChunkSizeStart and aChunkSizeStop are the floor and the ceiling of every
    // transfer; aClock is read once per query (the steady clock unless a test
    // drives the time itself).
    BasicManagerFilesChunks(std::uint64_t aChunkSizeStart, std::uint64_t aChunkSizeStop,
                            Clock aClock = &std::chrono::steady_clock::now)
        : mChunkSizeStart(aChunkSizeStart), mChunkSizeStop(aChunkSizeStop), mClock(std::move(aClock)) {}

    // From the engine's settings: their chunk-size floor and ceiling.
    template <typename TConfiguration>
    requires requires(const TConfiguration& aConfiguration) {
        { aConfiguration.GetChunkSizeStart() } -> std::convertible_to<std::uint64_t>;
        { aConfiguration.GetChunkSizeStop() } -> std::convertible_to<std::uint64_t>;
    }
    explicit BasicManagerFilesChunks(const TConfiguration& aConfiguration,
                                     Clock aClock = &std::chrono::steady_clock::now)
        : BasicManagerFilesChunks(aConfiguration.GetChunkSizeStart(), aConfiguration.GetChunkSizeStop(),
                                  std::move(aClock)) {}

    bool Contains(const TKey& aKey) const {
        std::shared_lock lock(mMutex);
        return mChunkInfos.contains(aKey);
    }

    // An existing entry is kept as it is.
    void Add(const TKey& aKey, FileChunkInfo aInfo) {
        std::unique_lock lock(mMutex);
        mChunkInfos.try_emplace(aKey, std::move(aInfo));
    }

    // A copy of the entry: the original keeps changing under the lock.
    FileChunkInfo Get(const TKey& aKey) const {
        std::unique_lock lock(mMutex);
        const auto found = mChunkInfos.find(aKey);
        if (found == mChunkInfos.end()) {
            throw std::out_of_range("map::at:  key not found");
        }
        return found->second;
    }

    // The number of bytes the next chunk of this transfer should have; counts
    // as one query of its measurement.
    std::uint64_t GetChunkSize(const TKey& aKey) {
        std::unique_lock lock(mMutex);
        auto found = mChunkInfos.find(aKey);
        if (found == mChunkInfos.end()) {
            found =
                mChunkInfos.try_emplace(aKey, mChunkSizeStart, mChunkSizeStop, SizeDataset, SizeIncrease, SizeDecrease)
                    .first;
        }
        // Read under the lock, so the timestamps of one entry never go back.
        found->second.Update(mClock());
        return found->second.GetSize();
    }

private:
    std::uint64_t mChunkSizeStart;
    std::uint64_t mChunkSizeStop;
    Clock mClock;
    mutable std::shared_mutex mMutex;
    std::map<TKey, FileChunkInfo> mChunkInfos;
};

} // namespace IPC::Networking::Managers::Files
