/*
 * Checks how FileChunkInfo adapts the chunk size to the measured speed, using made-up time points
 * so that nothing sleeps or depends on the machine. Drive feeds whole periods of queries and
 * collects the size after each evaluation, which the tests compare with sequences worked out by
 * hand. The size grows while a period is faster than the one it is compared with and otherwise
 * shrinks, within a floor and a ceiling.
 */
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "files/FileBytes.hpp"
#include "ipc/networking/managers/files/FileChunkInfo.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace {

using IPC::Networking::Managers::Files::FileChunkInfo;
using TimePoint = std::chrono::steady_clock::time_point;

using FileBytes::MiB;

TimePoint At(std::int64_t aMilliseconds) {
    return TimePoint{std::chrono::milliseconds(aMilliseconds)};
}

FileChunkInfo Defaults() {
    // Starts at 2 MiB, which is also the floor, with a ceiling of 10 MiB, three intervals to a
    // period, and factors of 2 to grow and 0.5 to shrink.
    return FileChunkInfo(2 * MiB, 10 * MiB, 3, 2.0, 0.5);
}

// Runs one period of four queries per entry of aIntervals, the queries of a
// period aIntervals[k] ms apart, and returns the size after each evaluation.
// The three queries before an evaluation must keep the size of the previous one.
std::vector<std::uint64_t> Drive(FileChunkInfo& aInfo, const std::vector<std::int64_t>& aIntervals) {
    std::vector<std::uint64_t> evaluated;
    // With an interval of 100 the queries fall at 1000, 1100 and 1200, the evaluation at 1300, and
    // the next period starts at 9219.
    std::int64_t now = 1000;
    auto current = aInfo.GetSize();
    for (const auto interval : aIntervals) {
        for (int query = 0; query < 3; ++query) {
            aInfo.Update(At(now));
            EXPECT_EQ(aInfo.GetSize(), current) << "between evaluations";
            now += interval;
        }
        aInfo.Update(At(now));
        current = aInfo.GetSize();
        evaluated.push_back(current);
        // The gap to the next period's first query is not measured.
        now += 7919;
    }
    return evaluated;
}

TEST(FileChunkInfo, FollowsTheSizesOfItsMeasuredPeriods) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> intervals;
        std::vector<std::uint64_t> sizes;
    };
    // Speed is size over average interval. For {100, 300, 100}, 4 MiB in 300 ms is slower than 2
    // MiB in 100 ms, so the size falls back to 2 MiB. The third period then equals the restored
    // first one and the floor holds it at 2 MiB; compared with the second period it would have
    // looked faster and doubled.
    const std::vector<Case> cases = {
        {"steady intervals climb to the ceiling, then equal speed at the ceiling halves",
         {100, 100, 100, 100, 100},
         {4 * MiB, 8 * MiB, 10 * MiB, 10 * MiB, 5 * MiB}},
        {"the first evaluation doubles whatever the timing", {100000}, {4 * MiB}},
        {"slower at 4 MiB goes back to 2 MiB", {100, 300}, {4 * MiB, 2 * MiB}},
        {"equal throughput is not faster", {100, 200}, {4 * MiB, 2 * MiB}},
        {"after falling back, the restored first average is the one compared",
         {100, 300, 100},
         {4 * MiB, 2 * MiB, 2 * MiB}},
        {"after falling back, faster than the first period doubles again", {100, 300, 50}, {4 * MiB, 2 * MiB, 4 * MiB}},
        {"slower at 8 MiB goes back to 4 MiB", {100, 100, 300}, {4 * MiB, 8 * MiB, 4 * MiB}},
        {"queries within one millisecond average 1 ms", {0, 0}, {4 * MiB, 8 * MiB}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Sizes and averages carry over between periods, so each case needs a new object.
        auto info = Defaults();
        EXPECT_EQ(info.GetSize(), 2 * MiB);
        EXPECT_EQ(Drive(info, test.intervals), test.sizes);
    }
}

TEST(FileChunkInfo, DropsFractionsOfAByteBeforeApplyingTheLimits) {
    // 1 -> 2 -> 3 (4 cut to the ceiling) -> 3 x 0.5 = 1.5 -> 1, which is the floor.
    FileChunkInfo info(1, 3, 3, 2.0, 0.5);
    EXPECT_EQ(Drive(info, {0, 0, 3}), (std::vector<std::uint64_t>{2, 3, 1}));

    // 3 x 1.5 = 4.5 -> 4.
    FileChunkInfo growing(3, 100, 3, 1.5, 0.5);
    // The ceiling of 100 is far away, so only the dropped fraction can turn 4.5 into 4.
    EXPECT_EQ(Drive(growing, {100}), (std::vector<std::uint64_t>{4}));
}

TEST(FileChunkInfo, RejectsAnEmptyDataset) {
    EXPECT_THROW(FileChunkInfo(2 * MiB, 10 * MiB, 0, 2.0, 0.5), IPC::Utilities::Exception);
}

TEST(FileChunkInfo, DatasetSizeSetsThePeriod) {
    // One interval makes a period, so every second query evaluates.
    FileChunkInfo info(10, 1000, 1, 2.0, 0.5);
    info.Update(At(0));
    EXPECT_EQ(info.GetSize(), 10u);
    info.Update(At(5));
    EXPECT_EQ(info.GetSize(), 20u);
    // This query opens a new period. Had the 5 ms since the last one been measured, 20 bytes in 5
    // ms would beat 10 in 5 and the size would already be 40.
    info.Update(At(10));
    EXPECT_EQ(info.GetSize(), 20u);
    info.Update(At(12));
    EXPECT_EQ(info.GetSize(), 40u);
}

} // namespace
