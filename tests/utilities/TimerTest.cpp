#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/utilities/times/Timer.hpp"
#include "ipc/wrappers/IOContext.hpp"
#include "tests/utilities/RuntimeFixture.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Utilities::Times::Timer;
using IPC::Wrappers::IOContext;
using ParvelTest::RunningContext;
using ParvelTest::WaitUntil;

// Waits for a one-shot scheduled after everything else, so that a tick that should
// not come has had several intervals to come.
void WaitSeveralIntervals(IOContext& aContext, std::chrono::milliseconds aInterval) {
    std::atomic<bool> fired{false};
    Timer::Schedule(aContext, aInterval * 5, [&fired] { fired = true; });
    ASSERT_TRUE(WaitUntil([&] { return fired.load(); }));
}

TEST(Timer, TicksPeriodicallyOnIOThreads) {
    RunningContext running;
    std::atomic<int> ticks{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    Timer timer(
        running.Get(), 5ms,
        [&] {
            onCaller = onCaller || std::this_thread::get_id() == caller;
            ++ticks;
        },
        false);
    EXPECT_EQ(ticks, 0);
    timer.Start(false);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    timer.Cancel();
    EXPECT_FALSE(onCaller);
}

// A tick that sets a long interval is the last for that long; the wait it was started with is not moved.
TEST(Timer, ANewIntervalHoldsFromTheNextExpiry) {
    RunningContext running;
    std::atomic<int> ticks{0};
    Timer* self = nullptr;
    Timer timer(
        running.Get(), 5ms,
        [&] {
            if (++ticks == 2) {
                self->SetInterval(1h);
            }
        },
        false);
    self = &timer;
    timer.Start(false);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    WaitSeveralIntervals(running.Get(), 5ms);
    EXPECT_EQ(ticks, 2);
    timer.Cancel();
}

// A timer at a slow pace is brought forward to tick soon; one that is cancelled stays silent.
TEST(Timer, HastenBringsALateTickForwardButNeverRevivesACancelledTimer) {
    RunningContext running;
    std::atomic<int> ticks{0};
    Timer timer(running.Get(), 1h, [&] { ++ticks; }, false);
    timer.Start(false);
    timer.Hasten(5ms);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
    // The ticks after it keep the timer's own interval.
    WaitSeveralIntervals(running.Get(), 5ms);
    EXPECT_EQ(ticks, 1);

    timer.Cancel();
    timer.Hasten(5ms);
    WaitSeveralIntervals(running.Get(), 5ms);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, InvokeNowTicksInTheConstructorAndCountsTheFirstIntervalFromConstruction) {
    IOContext context(0);
    auto& io = context.GetContext();
    const auto caller = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    std::thread::id firstThread;
    const auto constructed = std::chrono::steady_clock::now();
    Timer timer(
        context, 1000ms,
        [&] {
            if (ticks++ == 0) {
                firstThread = std::this_thread::get_id();
            }
        },
        true);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(firstThread, caller);

    // Start only after the first interval has passed: the expiry set at construction
    // is due already, so the tick comes on the next polls, long before another second.
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() >= constructed + 1000ms; }, 5s));
    timer.Start(false);
    const auto started = std::chrono::steady_clock::now();
    while (ticks < 2 && std::chrono::steady_clock::now() < started + 500ms) {
        io.poll();
        io.restart();
    }
    EXPECT_EQ(ticks, 2);
    timer.Cancel();
}

TEST(Timer, CancelDuringATickLetsTheTickFinishAndStopsFurtherTicks) {
    RunningContext running;
    std::atomic<int> ticks{0};
    std::atomic<bool> inTick{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    Timer timer(
        running.Get(), 2ms,
        [&] {
            ++ticks;
            inTick = true;
            WaitUntil([&] { return release.load(); });
            finished = true;
        },
        false);
    timer.Start(false);
    ASSERT_TRUE(WaitUntil([&] { return inTick.load(); }));
    timer.Cancel();
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return finished.load(); }));
    WaitSeveralIntervals(running.Get(), 2ms);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, CancelFromAnotherThreadAtAnyMomentAllowsAtMostTheTickInFlight) {
    RunningContext running;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ticks{0};
        Timer timer(
            running.Get(), 1ms, [&] { ++ticks; }, false);
        timer.Start(false);
        ASSERT_TRUE(WaitUntil([&] { return ticks >= 1 + round % 3; }));
        timer.Cancel();
        const int atCancel = ticks;
        WaitSeveralIntervals(running.Get(), 1ms);
        EXPECT_LE(ticks, atCancel + 1) << "round " << round;
    }
}

TEST(Timer, RestartingKeepsASingleWait) {
    IOContext context(0);
    auto& io = context.GetContext();
    const auto pollSteps = [&io] {
        for (int i = 0; i < 20; ++i) {
            io.poll_one();
            io.restart();
        }
    };
    std::atomic<int> ticks{0};
    {
        // The completion of the cancelled wait is still queued when Start arms a new
        // wait; it must count as a tick of neither.
        Timer timer(
            context, 2000ms, [&] { ++ticks; }, false);
        timer.Start(false);
        timer.Cancel();
        timer.Start(false);
        pollSteps();
        EXPECT_EQ(ticks, 0);
        timer.Cancel();
        pollSteps();
        EXPECT_EQ(ticks, 0);
    }
    {
        // Starting a waiting timer again replaces its wait: one tick per expiry.
        Timer timer(
            context, 300ms, [&] { ++ticks; }, false);
        timer.Start(false);
        timer.Start(false);
        while (ticks == 0 && io.run_one_for(5s) > 0) {
            io.restart();
        }
        pollSteps();
        EXPECT_EQ(ticks, 1);
        timer.Cancel();
        pollSteps();
    }
}

TEST(Timer, ExpiryBeyondTheClockSaturatesInsteadOfWrapping) {
    IOContext context(0);
    auto& io = context.GetContext();
    // A wrapped expiry lies in the past and ticks at once, over and over: poll in
    // single steps so that such a timer cannot keep the test busy.
    const auto pollSteps = [&io] {
        for (int i = 0; i < 20; ++i) {
            io.poll_one();
            io.restart();
        }
    };
    const std::chrono::milliseconds intervals[] = {
        std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max()),
        std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max() / 1000),
        std::chrono::milliseconds(10'000'000'000'000), // the nanosecond count alone overflows
    };
    for (const auto interval : intervals) {
        std::atomic<int> ticks{0};
        Timer timer(
            context, interval, [&] { ++ticks; }, false);
        timer.Start(false);
        pollSteps();
        EXPECT_EQ(ticks, 0) << interval.count();
        timer.Start(true);
        pollSteps();
        EXPECT_EQ(ticks, 0) << interval.count();
        timer.Cancel();
        pollSteps();
    }
}

TEST(Timer, AFailedWaitIsLoggedAndStopsTheTimer) {
    IOContext context(0);
    std::atomic<int> ticks{0};
    Timer timer(
        context, 1ms, [&] { ++ticks; }, false);
    timer.HandleWait(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(ticks, 0);
    context.GetContext().run();
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, ScheduleWithZeroDelayRunsOnceOnAnIOThreadAndReleasesItself) {
    RunningContext running;
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    Timer::Schedule(running.Get(), 0ms, [&runs, &onCaller, caller, token] {
        onCaller = std::this_thread::get_id() == caller;
        ++runs;
    });
    ASSERT_TRUE(WaitUntil([&] { return runs >= 1; }));
    WaitSeveralIntervals(running.Get(), 2ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(onCaller);
    // Only the test holds the token once the fired timer is gone.
    EXPECT_TRUE(WaitUntil([&] { return token.use_count() == 1; }));
}

TEST(Timer, ScheduleStaysAliveWhilePendingAndIsFreedWithAnUnrunContext) {
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    {
        IOContext context(0);
        Timer::Schedule(context, 3'600'000ms, [&runs, token] { ++runs; });
        Timer::Schedule(context, 1ms, [&runs, token] { ++runs; });
        EXPECT_EQ(token.use_count(), 3);
        context.GetContext().run_one();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Timer, DestroyingATimerWhileItTicksWaitsForTheTickAndSkipsLateCompletions) {
    RunningContext running;
    struct Owner {
        std::atomic<bool> inTick{false};
        std::atomic<bool> release{false};
        int touched = 0;
        std::unique_ptr<Timer> timer;
    };
    auto owner = std::make_unique<Owner>();
    owner->timer = std::make_unique<Timer>(
        running.Get(), 1ms,
        [o = owner.get()] {
            o->inTick = true;
            WaitUntil([o] { return o->release.load(); });
            ++o->touched; // a use after free under ASan if the owner were already gone
        },
        false);
    owner->timer->Start(false);
    ASSERT_TRUE(WaitUntil([&] { return owner->inTick.load(); }));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        owner->timer.reset();
        destroyed = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return destroyed.load(); }, 50ms));
    owner->release = true;
    destroyer.join();
    EXPECT_EQ(owner->touched, 1);
    owner.reset();

    // Timers destroyed right after a tick, with their next wait pending or just aborted.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ticks{0};
        auto timer = std::make_unique<Timer>(
            running.Get(), 0ms, [&ticks] { ++ticks; }, false);
        timer->Start(false);
        ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
        if (round % 2 == 0) {
            timer->Cancel();
        }
        timer.reset();
    }
    WaitSeveralIntervals(running.Get(), 1ms);
}

} // namespace
