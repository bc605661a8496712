/*
 * Checks what the guarded Thread does when an exception leaves its body: it reports the exception,
 * then ends or runs the body again, depending on the bool given to the constructor. Each Thread
 * lives in an inner block because its destructor waits for the body to end. The captured variables
 * and the logs are read only after that block.
 */
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/threads/Thread.hpp"
#include "tests/utilities/RuntimeFixture.hpp"

namespace {

using IPC::Utilities::Thread;
using ParvelTest::NewCrashReports;
using ParvelTest::ReadCrashReports;

TEST(Thread, AnEscapedExceptionIsReportedOnceWithItsText) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* message;
    };
    // The message depends on what was thrown: the text of an exception, or "Unknown exception" for
    // a value such as 42 that has none.
    const Case cases[] = {
        {"engine exception", [] { throw IPC::Utilities::Exception("Failed finding NICs!"); },
         "Unhandled exception: Failed finding NICs!"},
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, "Unhandled exception: disk on fire"},
        {"anything else", [] { throw 42; }, "Unhandled exception: Unknown exception"},
        {"empty body", std::function<void()>(), "Unhandled exception: bad_function_call"},
    };
    for (const auto& c : cases) {
        const auto before = ReadCrashReports();
        std::atomic<int> runs{0};
        std::string thread;
        {
            Thread guarded(
                [&] {
                    ++runs;
                    // A plain string is enough, because the test reads it only after the guarded
                    // thread has ended.
                    thread = ParvelTest::ThreadIdText();
                    if (c.body) {
                        c.body();
                    } else {
                        // Calling an empty std::function throws std::bad_function_call, which
                        // gives the last case its message.
                        std::function<void()>()();
                    }
                },
                false);
        }
        EXPECT_EQ(runs, 1) << c.name;
        const auto reports = NewCrashReports(before);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        // The report must carry the id of the thread that threw, not that of the test.
        EXPECT_NE(reports[0].find(", TID: " + thread + ":\n"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find(
                      fmt::format(":\nCaught unhandled exception with message {}, exception string = ", c.message)),
                  std::string::npos)
            << reports[0];
    }
}

TEST(Thread, RestartRunsTheBodyAgainAfterEachExceptionButNotAfterAReturn) {
    const auto before = ReadCrashReports();
    std::atomic<int> runs{0};
    {
        // Declared before guarded, so it is destroyed after it. By then it owns the running
        // thread, and its destructor is the one that waits.
        Thread moved;
        Thread guarded(
            [&runs] {
                // Runs 1 and 2 throw and are restarted, and run 3 returns, which ends the loop.
                // That makes three runs but two reports.
                if (++runs < 3) {
                    throw std::runtime_error("restart me");
                }
            },
            true);
        // The running body keeps its restart choice whatever happens to the object.
        moved = std::move(guarded);
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(NewCrashReports(before).size(), 2u);
}

TEST(Thread, TheGuardedBodyRunsWithItsThreadsCrashReporter) {
    std::string thread;
    {
        Thread guarded([&thread] { thread = ParvelTest::ThreadIdText(); }, false);
    }
    // The line searched for may still be buffered, so it is flushed before the file is read.
    IPC::Utilities::Logger::GetInstance().Flush();
    const auto log = ParvelTest::ReadFile(IPC::Utilities::Logger::GetInstance().GetFilePath());
    // The id in the message ties the reporter to the guarded thread rather than to the one that
    // created it.
    EXPECT_NE(log.find(": CrashReporterThread initialized for " + thread + ".\n"), std::string::npos);
}

} // namespace
