/*
 * Adjusts a chunk size by trial: Update collects timestamps until a period is full, then averages
 * their intervals and compares the throughput of the current size with that of the previous one.
 * The result is kept for GetSize, which changes nothing itself. There is no locking, so callers
 * must not run Update alongside other calls on the same object.
 */
#include "ipc/networking/managers/files/FileChunkInfo.hpp"

#include <algorithm>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers::Files {

namespace {

std::uint64_t Scale(std::uint64_t aSize, double aFactor) {
    return static_cast<std::uint64_t>(static_cast<double>(aSize) * aFactor);
}

// Whole bytes per millisecond, rounded down. A duration of 0 means no average exists yet and gives
// 0 instead of a division by zero.
std::uint64_t Speed(std::uint64_t aSize, std::uint64_t aDuration) {
    return aDuration == 0 ? 0 : aSize / aDuration;
}

} // namespace

FileChunkInfo::FileChunkInfo(std::uint64_t aSizeStart, std::uint64_t aSizeStop, std::uint64_t aSizeDataset,
                             double aSizeIncrease, double aSizeDecrease)
    : mSizeStart(aSizeStart), mSizeStop(aSizeStop), mSizeDataset(aSizeDataset), mSizeIncrease(aSizeIncrease),
      mSizeDecrease(aSizeDecrease), mSizeOld(aSizeStart) {
    if (mSizeDataset == 0) {
        throw Utilities::Exception("FileChunkInfo needs a dataset size of at least 1!");
    }
}

void FileChunkInfo::Update(std::chrono::steady_clock::time_point aNow) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(aNow.time_since_epoch()).count();
    mTimestamps.push_front(static_cast<std::int64_t>(nanoseconds / 1000000));
    // N intervals need N + 1 timestamps: a dataset size of 4 is evaluated on the fifth call.
    if (mTimestamps.size() != mSizeDataset + 1) {
        return;
    }

    // The intervals telescope to newest minus oldest; unsigned arithmetic
    // keeps a clock that went backwards from producing a negative average.
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < mSizeDataset; ++i) {
        sum += static_cast<std::uint64_t>(mTimestamps[i]) - static_cast<std::uint64_t>(mTimestamps[i + 1]);
    }
    // Each average must stay with the size it was measured at, so it moves to the old slot just as
    // mSizeNew moves to mSizeOld below.
    mDurationAverageOld = mDurationAverageNew;
    // At least 1, since Speed takes 0 as unmeasured. Stamps 100, 110, 120, 130 and 140 sum to 40,
    // which over 4 intervals gives 10.
    mDurationAverageNew = sum < mSizeDataset ? 1 : sum / mSizeDataset;

    // The first period has nothing to compare with, so the size grows regardless of speed.
    if (mSizeNew == 0) {
        mSizeNew = std::min(mSizeStop, Scale(mSizeOld, mSizeIncrease));
    } else {
        const auto speedOld = Speed(mSizeOld, mDurationAverageOld);
        const auto speedNew = Speed(mSizeNew, mDurationAverageNew);
        mSizeOld = mSizeNew;
        // Equal speed counts as no gain. With factors 2 and 0.5 and a start size of 1000, 1000
        // bytes in 10 ms is 100; 2000 in 25 ms is 80, so the size returns to 1000 with the average
        // 10.
        if (speedNew > speedOld) {
            mSizeNew = std::min(mSizeStop, Scale(mSizeNew, mSizeIncrease));
        } else {
            // Back to the smaller size, together with the average that was
            // measured at it, so the next period is compared against that.
            const auto size = std::max(mSizeStart, Scale(mSizeNew, mSizeDecrease));
            mSizeNew = size;
            mSizeOld = size;
            mDurationAverageNew = mDurationAverageOld;
        }
    }
    // The next period begins with a fresh timestamp, so the gap between two periods is not
    // measured.
    mTimestamps.clear();
}

// mSizeNew is 0 until the first period ends; until then the start size in mSizeOld applies.
std::uint64_t FileChunkInfo::GetSize() const {
    return mSizeNew != 0 ? mSizeNew : mSizeOld;
}

void FileChunkInfo::Dump() const {
    IPC_LOG("");
    IPC_LOG("mSizeStart: {}", mSizeStart);
    IPC_LOG("mSizeStop: {}", mSizeStop);
    IPC_LOG("mSizeDataset: {}", mSizeDataset);
    IPC_LOG("mSizeOld: {}", mSizeOld);
    IPC_LOG("mSizeNew: {}", mSizeNew);
    IPC_LOG("mSizeIncrease: {}", mSizeIncrease);
    IPC_LOG("mSizeDecrease: {}", mSizeDecrease);
    IPC_LOG("mTimestamps({}):", mTimestamps.size());
    for (const auto timestamp : mTimestamps) {
        IPC_LOG("  {}", timestamp);
    }
    IPC_LOG("mDurationAverageOld: {}", mDurationAverageOld);
    IPC_LOG("mDurationAverageNew: {}", mDurationAverageNew);
    IPC_LOG("speedOld bytes/ms: {}", Speed(mSizeOld, mDurationAverageOld));
    IPC_LOG("speedNew bytes/ms: {}", Speed(mSizeNew, mDurationAverageNew));
}

} // namespace IPC::Networking::Managers::Files
