#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/networking/managers/peers/CandidateSchedule.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Networking::Managers::Peers::CandidateSchedule;
using Added = CandidateSchedule::Added;

const auto Start = CandidateSchedule::Clock::time_point{} + 1h;

std::string Address(int aIndex) {
    return fmt::format("10.0.{}.{}", aIndex / 250, aIndex % 250 + 1);
}

// The tests a schedule starts while time walks on in steps of aStep up to aEnd, by address.
std::map<std::string, std::vector<CandidateSchedule::Clock::duration>>
Walk(CandidateSchedule& aSchedule, CandidateSchedule::Clock::duration aStep, CandidateSchedule::Clock::duration aEnd,
     std::vector<std::string>* aForgotten = nullptr) {
    std::map<std::string, std::vector<CandidateSchedule::Clock::duration>> tests;
    for (auto at = CandidateSchedule::Clock::duration::zero(); at <= aEnd; at += aStep) {
        auto due = aSchedule.TakeDue(Start + at);
        for (const auto& ip : due.mTest) {
            tests[ip].push_back(at);
        }
        if (aForgotten != nullptr) {
            aForgotten->insert(aForgotten->end(), due.mForgotten.begin(), due.mForgotten.end());
        }
    }
    return tests;
}

// A hundred forged senders heard at once: a burst, then a steady pace, each address once per interval.
TEST(CandidateSchedule, ABurstOfHeardAddressesIsTestedAtABoundedPace) {
    CandidateSchedule schedule({}, Start);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(schedule.Add(Address(i), Start), Added::New);
    }
    EXPECT_EQ(schedule.Add(Address(7), Start), Added::Known);
    EXPECT_EQ(schedule.TakeDue(Start).mTest.size(), 10U);

    CandidateSchedule paced({.mFirstRetest = 60s}, Start);
    for (int i = 0; i < 100; ++i) {
        paced.Add(Address(i), Start);
    }
    const auto tests = Walk(paced, 50ms, 30s);
    ASSERT_EQ(tests.size(), 100U);
    std::map<CandidateSchedule::Clock::duration, int> perSecond;
    for (const auto& [ip, times] : tests) {
        // Once within the minute, and all within about ten seconds.
        EXPECT_EQ(times.size(), 1U) << ip;
        EXPECT_LE(times.front(), 10s) << ip;
        ++perSecond[std::chrono::duration_cast<std::chrono::seconds>(times.front())];
    }
    for (const auto& [second, count] : perSecond) {
        EXPECT_LE(count, 20) << second.count();
    }
}

TEST(CandidateSchedule, AnAddressThatNeverAnswersIsForgottenAfterItsTests) {
    CandidateSchedule schedule({.mRetestInterval = 60s, .mMaxUnanswered = 3, .mFirstRetest = 60s, .mJitter = 0}, Start);
    schedule.Add("10.0.0.1", Start);
    schedule.Add("10.0.0.2", Start);
    std::vector<std::string> forgotten;
    auto tests = Walk(schedule, 1s, 150s, &forgotten);
    // Tested three times, one interval apart.
    EXPECT_EQ(tests["10.0.0.1"], (std::vector<CandidateSchedule::Clock::duration>{0s, 60s, 120s}));
    EXPECT_TRUE(forgotten.empty());

    // The second answered meanwhile: it is a candidate no longer.
    EXPECT_TRUE(schedule.Remove("10.0.0.2"));
    EXPECT_FALSE(schedule.Remove("10.0.0.2"));
    const auto due = schedule.TakeDue(Start + 180s);
    EXPECT_TRUE(due.mTest.empty());
    EXPECT_EQ(due.mForgotten, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(schedule.Size(), 0U);

    // Heard again later, it starts afresh.
    EXPECT_EQ(schedule.Add("10.0.0.1", Start + 200s), Added::New);
    EXPECT_EQ(schedule.TakeDue(Start + 200s).mTest, std::vector<std::string>{"10.0.0.1"});
}

// Peers that all start together fail each other's first tests: the retests come back within seconds, ever
// further apart up to the interval, and spread out rather than all at once.
TEST(CandidateSchedule, AFailedTestComesBackSoonWithBackoffAndJitter) {
    CandidateSchedule exact({.mRetestInterval = 10s, .mMaxUnanswered = 7, .mJitter = 0}, Start);
    exact.Add("10.0.0.1", Start);
    const auto tests = Walk(exact, 100ms, 40s);
    EXPECT_EQ(tests.at("10.0.0.1"), (std::vector<CandidateSchedule::Clock::duration>{0s, 1s, 3s, 7s, 15s, 25s, 35s}));

    CandidateSchedule jittered({.mBurst = 100}, Start);
    for (int i = 0; i < 50; ++i) {
        jittered.Add(Address(i), Start);
    }
    ASSERT_EQ(jittered.TakeDue(Start).mTest.size(), 50U);
    std::set<CandidateSchedule::Clock::duration> retests;
    for (const auto& [ip, times] : Walk(jittered, 10ms, 2s)) {
        // The first test was taken above: the first here is the retest.
        ASSERT_FALSE(times.empty()) << ip;
        EXPECT_GE(times[0], 750ms) << ip;
        EXPECT_LE(times[0], 1250ms) << ip;
        retests.insert(times[0]);
    }
    // Fifty retests of one burst land on many different moments, not on one.
    EXPECT_GT(retests.size(), 20U);
}

TEST(CandidateSchedule, TheSetIsBoundedAndTheLeastAnsweringMakeRoom) {
    CandidateSchedule schedule({.mMaxCandidates = 4, .mBurst = 4, .mPerTest = 1s, .mFirstRetest = 60s, .mJitter = 0},
                               Start);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(schedule.Add(Address(i), Start), Added::New);
    }
    // None has had its first test: a newcomer waits outside.
    EXPECT_EQ(schedule.Add(Address(4), Start), Added::Full);
    EXPECT_EQ(schedule.TakeDue(Start).mTest.size(), 4U);

    // Every one is unanswered once; tested again, the first has the most unanswered and goes first.
    schedule.MakeAllDue(Start + 1s);
    EXPECT_EQ(schedule.TakeDue(Start + 1s).mTest, std::vector<std::string>{Address(0)});
    EXPECT_EQ(schedule.Add(Address(4), Start + 1s), Added::New);
    EXPECT_FALSE(schedule.Contains(Address(0)));
    EXPECT_EQ(schedule.Size(), 4U);
}

TEST(CandidateSchedule, ATestAskedForByHandDoesNotWaitAndCounts) {
    CandidateSchedule schedule(
        {.mRetestInterval = 60s, .mBurst = 1, .mPerTest = 10s, .mFirstRetest = 60s, .mJitter = 0}, Start);
    schedule.TakeDue(Start);
    EXPECT_EQ(schedule.Add("10.0.0.1", Start, true), Added::New);
    EXPECT_EQ(schedule.Add("10.0.0.2", Start), Added::New);
    // The hand-made test took no token; the heard address gets the only one.
    EXPECT_EQ(schedule.TakeDue(Start).mTest, std::vector<std::string>{"10.0.0.2"});
    EXPECT_TRUE(schedule.TakeDue(Start + 59s).mTest.empty());
    EXPECT_EQ(schedule.TakeDue(Start + 60s).mTest, std::vector<std::string>{"10.0.0.1"});
}

// A known peer that was unreachable for a while is a candidate far into its backoff; once it shows signs of life
// its test comes when asked for, and its count of unanswered tests starts over instead of ending in its removal.
TEST(CandidateSchedule, ASignOfLifeBringsATestForwardAndStartsItsCountOver) {
    CandidateSchedule schedule({.mRetestInterval = 60s, .mMaxUnanswered = 6, .mJitter = 0}, Start);
    schedule.Add("10.0.0.1", Start);
    const auto away = Walk(schedule, 100ms, 31s);
    ASSERT_EQ(away.at("10.0.0.1"), (std::vector<CandidateSchedule::Clock::duration>{0s, 1s, 3s, 7s, 15s, 31s}));

    EXPECT_EQ(schedule.TestBy("10.0.0.1", Start + 33s), Added::Known);
    EXPECT_TRUE(schedule.TakeDue(Start + 32s).mTest.empty());
    EXPECT_EQ(schedule.TakeDue(Start + 33s).mTest, std::vector<std::string>{"10.0.0.1"});
    // Unanswered again, it is tested a second after, not forgotten.
    const auto due = schedule.TakeDue(Start + 34s);
    EXPECT_TRUE(due.mForgotten.empty());
    EXPECT_EQ(due.mTest, std::vector<std::string>{"10.0.0.1"});

    // A later time than the schedule's own moves nothing; an address that is no candidate becomes one.
    EXPECT_EQ(schedule.TestBy("10.0.0.1", Start + 90s), Added::Known);
    EXPECT_EQ(schedule.TakeDue(Start + 36s).mTest, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(schedule.TestBy("10.0.0.2", Start + 40s), Added::New);
    EXPECT_EQ(schedule.TakeDue(Start + 40s).mTest, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

} // namespace
