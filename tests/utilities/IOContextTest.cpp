/*
 * Exercises how IOContext's Run, Stop and workers treat posted handlers. Run blocks its caller, so
 * the tests start it on a helper thread and bound the wait, with handlers posted beforehand. The
 * last test instead keeps a RunningContext serving while it posts handlers that throw, and finds
 * their reports in the crash log.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/wrappers/IOContext.hpp"
#include "tests/utilities/RuntimeFixture.hpp"

namespace {

using IPC::Wrappers::IOContext;
using ParvelTest::NewCrashReports;
using ParvelTest::ReadCrashReports;
using ParvelTest::RunningContext;
using ParvelTest::WaitUntil;

// Runs aContext.Run() on its own thread and reports whether it returned in time.
bool RunReturnsWithin(IOContext& aContext, std::chrono::milliseconds aTimeout) {
    // The future of std::async waits in its destructor, so this function returns only once Run
    // has, and aContext is no longer in use by then. The result tells whether Run ended within
    // aTimeout.
    auto done = std::async(std::launch::async, [&aContext] { aContext.Run(); });
    return done.wait_for(aTimeout) == std::future_status::ready;
}

TEST(IOContext, RunReturnsAtOnceWithoutWorkersOrWithoutWork) {
    {
        // With no worker there is nobody to run the handler, so Run returns and leaves it queued.
        IOContext noWorkers(0);
        std::atomic<bool> ran{false};
        asio::post(noWorkers.GetContext(), [&ran] { ran = true; });
        EXPECT_TRUE(RunReturnsWithin(noWorkers, std::chrono::seconds(10)));
        EXPECT_FALSE(ran);
    }
    {
        IOContext noWork(3);
        EXPECT_TRUE(RunReturnsWithin(noWork, std::chrono::seconds(10)));
    }
}

TEST(IOContext, WorkersRunPostedHandlersUntilTheWorkIsDone) {
    IOContext context(2);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int handled = 0;
    for (int i = 0; i < 100; ++i) {
        // The handlers are queued before any worker runs. Two workers then share them, so the
        // mutex guards the set and the plain counter. Run returns by itself when the queue is
        // empty; no Stop is needed.
        asio::post(context.GetContext(), [&] {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++handled;
        });
    }
    EXPECT_TRUE(RunReturnsWithin(context, std::chrono::seconds(10)));
    EXPECT_EQ(handled, 100);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(IOContext, StopEndsRunWhileWorkIsStillPendingAndStaysStopped) {
    IOContext context(2);
    // The guard counts as pending work, so the workers don't run dry and only Stop can end Run.
    auto guard = asio::make_work_guard(context.GetContext());
    std::atomic<bool> served{false};
    asio::post(context.GetContext(), [&served] { served = true; });
    auto run = std::async(std::launch::async, [&context] { context.Run(); });
    ASSERT_TRUE(WaitUntil([&] { return served.load(); }));
    // A timeout of zero just polls: Run is still busy although its one handler is done.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    context.Stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::atomic<bool> late{false};
    // A stopped io_context runs nothing until it is restarted, so this handler stays queued and
    // the second Run returns at once.
    asio::post(context.GetContext(), [&late] { late = true; });
    EXPECT_TRUE(RunReturnsWithin(context, std::chrono::seconds(10)));
    EXPECT_FALSE(late);
}

TEST(IOContext, AnExceptionFromAHandlerIsReportedAndTheWorkerKeepsServing) {
    const auto before = ReadCrashReports();
    // A single worker runs handlers in the order they were posted. Once the second handler has
    // run, the first has thrown and been reported, and the worker has survived it.
    RunningContext running(1);
    auto& io = running.Get().GetContext();
    for (int round = 1; round <= 2; ++round) {
        std::atomic<bool> served{false};
        asio::post(io, [round] { throw std::runtime_error(fmt::format("handler failure {}", round)); });
        asio::post(io, [&served] { served = true; });
        ASSERT_TRUE(WaitUntil([&] { return served.load(); }));
        const auto reports = NewCrashReports(before);
        // The snapshot is taken once, before the loop, so the count grows to 1 and then 2, with
        // the newest report last.
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(round));
        EXPECT_NE(reports.back().find(fmt::format(
                      "Caught unhandled exception with message Unhandled exception: handler failure {}", round)),
                  std::string::npos)
            << reports.back();
    }
}

} // namespace
