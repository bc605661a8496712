/*
 * Checks how crashes reach the crash log, first by handing records to CrashLog directly and then
 * by letting forked children die from signals. A signal test first takes the reports already in
 * the default log, then lets RunChild fork a child that raises the signal, and finally compares
 * how the child ended and which reports were added. The log file is shared by parent and child
 * while memory is not, so a child's results come back only through that file, its exit status or a
 * pipe. The snapshot has to be taken before the fork, or the child's report would count as an old
 * one.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/reporters/CrashLog.hpp"
#include "ipc/utilities/reporters/CrashReporterThread.hpp"
#include "ipc/utilities/threads/Thread.hpp"
#include "tests/utilities/RuntimeFixture.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// When true, children silence their stderr and a sanitizer's own way of ending the process is
// accepted for some signals.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

namespace {

using IPC::Utilities::Reporters::CrashLog;
using IPC::Utilities::Reporters::CrashRecord;
using IPC::Utilities::Reporters::CrashReporterThread;
using ParvelTest::NewCrashReports;
using ParvelTest::ReadCrashReports;

// The process id in the folder name keeps parallel test runs apart. An earlier file of that name
// is removed because CrashLog appends, and old reports would upset the counts.
std::filesystem::path ScratchPath(const std::string& aName) {
    const auto folder = std::filesystem::temp_directory_path() / ("parvel-crash-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / aName;
    std::filesystem::remove(path);
    return path;
}

// aHeadline goes in unescaped, as a regular expression. The thread id is that of the caller, so
// the pattern fits only reports made on the calling thread. The line breaks inside the raw string
// are part of the pattern, including the empty line that ReadCrashReports splits on.
std::string ReportPattern(const std::string& aHeadline) {
    // The fraction has six digits of which the last three are zero, such as .123000 for 123
    // milliseconds.
    return R"(Timestamp: \d\d:\d\d:\d\d\.\d{3}000 \d\d/\d\d/\d{4}, PID: )" + std::to_string(::getpid()) +
           ", TID: " + ParvelTest::ThreadIdText() + ":\n" + aHeadline +
           R"(, exception string = [^\n]*, exception code = \d+
Physical memory usage: \d{1,3} % out of \d+ MB\.
Virtual memory usage: \d{1,3} % out of \d+ MB\.

)";
}

TEST(CrashLog, ReportsAHeadlineForEachKindOfRecordAndEndsWithAnEmptyLine) {
    struct Case {
        CrashRecord record;
        const char* headline; // a regular expression
    };
    // The source name and the message each show up in the headline only if the record has them.
    // With neither, as in the last case, the headline is empty and the line starts with ",
    // exception string".
    const Case cases[] = {
        {{"Worker", std::string("out of cheese")}, "Caught unhandled exception from Worker with message out of cheese"},
        {{"SignalHandler", 0u}, "Caught unhandled exception from SignalHandler"},
        {{"", std::string("Unhandled exception: boom")},
         "Caught unhandled exception with message Unhandled exception: boom"},
        {{"", 7u}, ""},
    };
    const auto path = ScratchPath("format.log");
    for (const auto& c : cases) {
        CrashLog log(path.string());
        ASSERT_TRUE(log.IsOpen());
        // The report takes its exception string and code from errno, so it is set after the log is
        // opened, which could change it. ENOENT must come out as code 2.
        errno = ENOENT;
        log.Report(c.record);
        EXPECT_EQ(log.GetLast().mFrom, c.record.mFrom);
        EXPECT_EQ(log.GetLast().mWhat, c.record.mWhat);
    }
    // Every log opened on the path appended; nothing earlier was lost.
    const auto reports = ParvelTest::ReadCrashReports(path.string());
    // Stops the test on a wrong count, since the loop below uses the same index for reports and
    // cases.
    ASSERT_EQ(reports.size(), std::size(cases));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_TRUE(std::regex_match(reports[i], std::regex(ReportPattern(cases[i].headline)))) << reports[i];
        EXPECT_NE(reports[i].find(", exception string = No such file or directory, exception code = 2\n"),
                  std::string::npos)
            << reports[i];
    }
    // ReadCrashReports drops text after the last empty line. Equal sizes show that there is no
    // such remainder, so the file consists of complete reports.
    EXPECT_EQ(ParvelTest::ReadFile(path).size(), [&] {
        std::size_t total = 0;
        for (const auto& report : reports) {
            total += report.size();
        }
        return total;
    }());
}

TEST(CrashLog, EmptyPathMeansCrashesLogInTheLoggersFolder) {
    EXPECT_EQ(CrashLog::GetDefaultPath(),
              (std::filesystem::path(IPC::Utilities::Logger::GetFolder()) / "crashes.log").string());
    // Other tests and processes append to the same default log, so only the reports added after
    // this point are looked at.
    const auto before = ReadCrashReports();
    CrashLog log;
    log.Report({"DefaultPathTest", std::string("hello")});
    const auto reports = NewCrashReports(before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("from DefaultPathTest with message hello"), std::string::npos);
}

TEST(CrashLog, AnUnopenableLogDropsReportsQuietly) {
    // A folder at the log's path makes opening it for writing fail, whatever the user's
    // permissions.
    const auto folder = ScratchPath("a-folder");
    std::filesystem::create_directories(folder);
    CrashLog log(folder.string());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_NO_THROW(log.Report({"", std::string("lost")}));
    // The record is remembered even though nothing could be written.
    EXPECT_EQ(log.GetLast().mWhat, (std::variant<std::string, unsigned>(std::string("lost"))));
}

// How a forked child ended.
struct ChildEnd {
    // Stays false if the fork failed or the child had to be killed after the timeout; the other
    // fields then keep their defaults and say nothing about the child.
    bool finished = false;
    bool exited = false;
    // Means something only if exited is true, because 0 is also the default.
    int exitCode = 0;
    bool signalled = false;
    int signal = 0;
};

// Runs aBody in a forked child, which exits 0 if aBody returns; waits a bounded time.
ChildEnd RunChild(const std::function<void()>& aBody) {
    // The child has only the forking thread and a copy of the memory. What aBody changes through
    // captured references is lost to the parent, and so is a failed expectation inside it. The
    // child leaves through _exit, so it neither runs exit handlers nor carries on with the
    // remaining tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A limit of zero keeps the intended crashes from leaving core files behind.
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Under a sanitizer the child's expected death comes with a sanitizer report.
        if (Sanitized) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
        }
        aBody();
        ::_exit(0);
    }
    ChildEnd end;
    if (pid < 0) {
        return end;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
    // a child that hangs costs 30 seconds at most.
    const bool reaped =
        ParvelTest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    // SIGKILL cannot be caught, so the blocking waitpid that follows is sure to end, and it leaves
    // no zombie.
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return end;
    }
    end.finished = true;
    end.exited = WIFEXITED(status);
    // The status macros are defined only for the matching kind of end, hence the check before each
    // is used.
    end.exitCode = end.exited ? WEXITSTATUS(status) : 0;
    end.signalled = WIFSIGNALED(status);
    end.signal = end.signalled ? WTERMSIG(status) : 0;
    return end;
}

// The ASSERT returns from this helper only, not from the calling test, and guards the access to
// reports[0].
void ExpectOneSignalReport(const std::vector<std::string>& aBefore, const std::string& aThread) {
    const auto reports = NewCrashReports(aBefore);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(", TID: " + aThread +
                              ":\nCaught unhandled exception from SignalHandler, exception "
                              "string = "),
              std::string::npos)
        << reports[0];
}

TEST(CrashReporterThread, ASignalIsReportedAndStillEndsTheProcess) {
    struct Case {
        const char* name;
        int signal;
        std::function<void()> trigger;
        bool sanitizerHandlesIt; // ASan puts its own handler first and exits instead
    };
    const Case cases[] = {
        {"SIGILL", SIGILL, [] { ::raise(SIGILL); }, false},
        {"SIGFPE", SIGFPE, [] { ::raise(SIGFPE); }, true},
        {"SIGSEGV", SIGSEGV, [] { ::raise(SIGSEGV); }, true},
        {"SIGTERM", SIGTERM, [] { ::kill(::getpid(), SIGTERM); }, false},
        {"SIGSEGV from a real fault", SIGSEGV,
         [] {
             if (Sanitized) {
                 ::raise(SIGSEGV);
             }
             // The pointer itself is volatile, so the compiler can't reason about the constant
             // address and drop the write. Address 16 lies in the first page, which is normally
             // unmapped, so the write faults.
             int* volatile address = reinterpret_cast<int*>(16);
             *address = 1;
         },
         true},
    };
    for (const auto& c : cases) {
        const auto before = ReadCrashReports();
        const auto end = RunChild(c.trigger);
        ASSERT_TRUE(end.finished) << c.name;
        if (Sanitized && c.sanitizerHandlesIt) {
            EXPECT_FALSE(end.exited && end.exitCode == 0) << c.name;
        } else {
            // The child must die of the very signal it got; an ordinary exit after reporting would
            // hide the cause from the parent.
            EXPECT_TRUE(end.signalled) << c.name << " exit " << end.exitCode;
            EXPECT_EQ(end.signal, c.signal) << c.name;
        }
        // The forked child's thread has the id of the thread that forked it.
        ExpectOneSignalReport(before, ParvelTest::ThreadIdText());
    }
}

TEST(CrashReporterThread, ASignalOnAnotherThreadIsReportedInThatThreadsName) {
    // Carries the worker's thread id out of the child, whose memory the parent can't see.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const auto before = ReadCrashReports();
    const auto end = RunChild([&channel] {
        IPC::Utilities::Thread worker(
            [&channel] {
                const auto thread = ParvelTest::ThreadIdText();
                // The id has to be sent before the signal ends the process. A failed write exits
                // with 4, which then fails the check for a death by signal.
                if (::write(channel[1], thread.data(), thread.size()) != static_cast<ssize_t>(thread.size())) {
                    ::_exit(4);
                }
                ::raise(SIGTERM);
            },
            false);
    });
    ::close(channel[1]);
    // Zero-filled and read with one byte held back, so the text is always terminated. The parent
    // has closed its own write end by now, so a child that wrote nothing gives a length of 0
    // instead of a read that blocks.
    char buffer[64] = {};
    const auto length = ::read(channel[0], buffer, sizeof(buffer) - 1);
    ::close(channel[0]);
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.signal, SIGTERM);
    ASSERT_GT(length, 0);
    // The child's main thread shares its id with the thread that forked it, so a different id
    // shows that the worker raised the signal.
    EXPECT_NE(std::string(buffer), ParvelTest::ThreadIdText());
    ExpectOneSignalReport(before, buffer);
}

TEST(CrashReporterThread, OnlyTheFirstSignalOfAProcessIsReported) {
    const auto before = ReadCrashReports();
    const auto end = RunChild([] {
        // Calls the reporter directly, without a signal, so the child lives to see both results.
        // It exits 0 only for true followed by false.
        const bool first = CrashReporterThread::ReportSignal();
        const bool second = CrashReporterThread::ReportSignal();
        ::_exit(first && !second ? 0 : 3);
    });
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
    ExpectOneSignalReport(before, ParvelTest::ThreadIdText());
}

// Global because a signal handler can't capture anything. The child counts in its own copy, and
// the parent's stays 0.
std::atomic<int> gOwnHandlerCalls{0};
void OwnTermHandler(int) {
    ++gOwnHandlerCalls;
}

TEST(CrashReporterThread, AHandlerInstalledByTheProgramIsNotTakenOverByLaterThreads) {
    const auto before = ReadCrashReports();
    // SIGTERM is raised once on the guarded worker and once on the child's main thread after the
    // worker is gone. The program's handler must get both, so the count is 2 and the exit code 0.
    const auto end = RunChild([] {
        struct sigaction own {};
        own.sa_handler = &OwnTermHandler;
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGTERM, &own, nullptr);
        // A new guarded thread creates its reporter, which must leave SIGTERM alone.
        {
            IPC::Utilities::Thread worker([] { ::raise(SIGTERM); }, false);
        }
        ::raise(SIGTERM);
        ::_exit(gOwnHandlerCalls == 2 ? 0 : 3);
    });
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(NewCrashReports(before).empty());
}

} // namespace
