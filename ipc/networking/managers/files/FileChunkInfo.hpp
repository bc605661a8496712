#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace IPC::Networking::Managers::Files {

// The chunk size of one transfer, learned from how long its chunks take.
// Every mSizeDataset + 1 queries the size of the period just measured is
// compared with the previous one by throughput: the faster size grows, a
// size that did not pay off is halved back.
class FileChunkInfo {
public:
    // Throws IPC::Utilities::Exception when aSizeDataset is 0: the average
    // interval would divide by it.
    FileChunkInfo(std::uint64_t aSizeStart, std::uint64_t aSizeStop, std::uint64_t aSizeDataset, double aSizeIncrease,
                  double aSizeDecrease);

    // Records one chunk-size query made at aNow and re-evaluates the size
    // once a whole period has been measured.
    void Update(std::chrono::steady_clock::time_point aNow);

    std::uint64_t GetSize() const;

    void Dump() const;

private:
    std::uint64_t mSizeStart;
    std::uint64_t mSizeStop;
    std::uint64_t mSizeDataset;
    double mSizeIncrease;
    double mSizeDecrease;
    std::uint64_t mSizeOld;
    std::uint64_t mSizeNew = 0;
    // Milliseconds of the steady clock, newest first.
    std::deque<std::int64_t> mTimestamps;
    std::uint64_t mDurationAverageOld = 0;
    std::uint64_t mDurationAverageNew = 0;
};

} // namespace IPC::Networking::Managers::Files
