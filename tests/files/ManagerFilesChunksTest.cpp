/*
 * Checks how the chunk size of a transfer grows from a floor to a ceiling, separately for each
 * key. GetChunkSize is both the query and the step that drives the growth: it creates the entry on
 * first use and raises the size after enough calls, so these tests depend on the exact number and
 * order of calls. The manager can be given a clock, and one manager may be used by several threads
 * at once.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/FileBytes.hpp"
#include "ipc/networking/managers/files/ManagerFilesChunks.hpp"

namespace {

using IPC::Networking::Managers::Files::FileChunkInfo;
using Key = std::array<std::uint8_t, 16>;
using Manager = IPC::Networking::Managers::Files::BasicManagerFilesChunks<Key>;
using TimePoint = std::chrono::steady_clock::time_point;

using FileBytes::MiB;

Key MakeKey(std::uint8_t aByte) {
    Key key{};
    key[15] = aByte;
    return key;
}

// A clock that a test moves by hand.
struct ManualClock {
    std::int64_t mNow = 0;
    Manager::Clock Get() {
        // The lambda keeps a pointer to this clock, so the clock must outlive the manager that
        // calls it; tests declare it first.
        return [this] { return TimePoint{std::chrono::milliseconds(mNow)}; };
    }
};

TEST(ManagerFilesChunks, StartsAtTheFloorAndDoublesAtTheFourthQuery) {
    Manager manager(2 * MiB, 10 * MiB);
    const auto key = MakeKey(1);
    EXPECT_FALSE(manager.Contains(key));
    EXPECT_EQ(manager.GetChunkSize(key), 2 * MiB);
    EXPECT_TRUE(manager.Contains(key));
    EXPECT_EQ(manager.GetChunkSize(key), 2 * MiB);
    EXPECT_EQ(manager.GetChunkSize(key), 2 * MiB);
    EXPECT_EQ(manager.GetChunkSize(key), 4 * MiB);

    // The ceiling applies to the first doubling too.
    Manager low(2 * MiB, 3 * MiB);
    // These three queries return the floor. The fourth would double 2 MiB to 4 MiB, which the
    // ceiling cuts to 3 MiB.
    for (int query = 0; query < 3; ++query) {
        low.GetChunkSize(key);
    }
    EXPECT_EQ(low.GetChunkSize(key), 3 * MiB);
}

TEST(ManagerFilesChunks, TakesItsLimitsFromTheSettings) {
    struct Settings {
        std::uint64_t GetChunkSizeStart() const { return 1000; }
        std::uint64_t GetChunkSizeStop() const { return 1500; }
    };
    // The settings type only needs the two getters. Doubling 1000 gives 2000, so the fourth query
    // returns the limit of 1500.
    Manager manager{Settings{}};
    const auto key = MakeKey(3);
    EXPECT_EQ(manager.GetChunkSize(key), 1000u);
    manager.GetChunkSize(key);
    manager.GetChunkSize(key);
    EXPECT_EQ(manager.GetChunkSize(key), 1500u);
}

TEST(ManagerFilesChunks, KeepsWhatATransferLearnedForItsIdentifier) {
    ManualClock clock;
    Manager manager(2 * MiB, 10 * MiB, clock.Get());
    const auto first = MakeKey(1);
    const auto other = MakeKey(2);

    std::vector<std::uint64_t> sizes;
    for (int query = 0; query < 8; ++query) {
        sizes.push_back(manager.GetChunkSize(first));
        clock.mNow += 100;
    }
    EXPECT_EQ(sizes,
              (std::vector<std::uint64_t>{2 * MiB, 2 * MiB, 2 * MiB, 4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB, 8 * MiB}));

    // Another transfer starts at the floor; a repeat of the first goes on at 8 MiB.
    EXPECT_EQ(manager.GetChunkSize(other), 2 * MiB);
    // This is the ninth query for the first key; the query for the other key in between neither
    // reset nor advanced it.
    EXPECT_EQ(manager.GetChunkSize(first), 8 * MiB);
    EXPECT_EQ(manager.Get(first).GetSize(), 8 * MiB);
}

TEST(ManagerFilesChunks, AddKeepsAnExistingEntryAndGetThrowsForAMissingOne) {
    Manager manager(2 * MiB, 10 * MiB);
    const auto key = MakeKey(7);
    try {
        manager.Get(key);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        // The whole text is compared, both spaces included, so a lookup that throws the same type
        // with other words fails here.
        EXPECT_STREQ(error.what(), "map::at:  key not found");
    }

    manager.Add(key, FileChunkInfo(100, 1000, 3, 2.0, 0.5));
    // The second Add must be ignored: replacing the entry would turn 100 into 500 and lose what a
    // running transfer had learned.
    manager.Add(key, FileChunkInfo(500, 1000, 3, 2.0, 0.5));
    EXPECT_EQ(manager.Get(key).GetSize(), 100u);
    EXPECT_EQ(manager.GetChunkSize(key), 100u);
}

TEST(ManagerFilesChunks, ConcurrentTransfersStayWithinTheirLimits) {
    Manager manager(1024, 64 * 1024);
    constexpr int Threads = 4;
    constexpr int Queries = 2000;
    // The workers only raise this flag, and the expectation is checked once, after every thread
    // has been joined.
    std::atomic<bool> outOfRange = false;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < Threads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int query = 0; query < Queries; ++query) {
                // Half the queries go to a shared identifier, half to one's own.
                const auto key = MakeKey(query % 2 == 0 ? 100 : static_cast<std::uint8_t>(thread));
                // Key 100 lies outside 0 to 3, the threads' own keys, so exactly one entry is
                // contended by all four threads.
                const auto size = manager.GetChunkSize(key);
                if (size < 1024 || size > 64 * 1024) {
                    outOfRange = true;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(outOfRange);
    for (int thread = 0; thread < Threads; ++thread) {
        EXPECT_TRUE(manager.Contains(MakeKey(static_cast<std::uint8_t>(thread))));
    }
}

} // namespace
