#include "ipc/utilities/reporters/CrashReporterThread.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <locale>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Utilities::Reporters {

namespace {

std::once_flag gInstallOnce;
// The handlers the process had before the crash handlers went in, in signal order.
std::array<struct sigaction, CrashReporterThread::Signals.size()> gOriginalHandlers{};
std::atomic<bool> gSignalReported{false};
std::atomic<bool> gSignalReportDone{false};

void RestoreOriginalHandlers(int aRaised) {
    for (std::size_t i = 0; i < CrashReporterThread::Signals.size(); ++i) {
        struct sigaction original = gOriginalHandlers[i];
        // An ignored signal would let the process carry on after a crash report.
        if (CrashReporterThread::Signals[i] == aRaised && (original.sa_flags & SA_SIGINFO) == 0 &&
            original.sa_handler == SIG_IGN) {
            original.sa_handler = SIG_DFL;
        }
        ::sigaction(CrashReporterThread::Signals[i], &original, nullptr);
    }
}

// Gives a report that another thread has begun a moment to finish, without
// leaving the handler unbounded.
void AwaitReport() {
    const struct timespec pause { 0, 10'000'000 };
    for (int i = 0; i < 200 && !gSignalReportDone.load(); ++i) {
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

CrashReporterThread::CrashReporterThread() = default;

CrashReporterThread::~CrashReporterThread() = default;

void CrashReporterThread::Initialize() {
    bool install = false;
    std::call_once(gInstallOnce, [&install] { install = true; });
    mPreviousHandlers.resize(Signals.size());
    for (std::size_t i = 0; i < Signals.size(); ++i) {
        if (install) {
            struct sigaction action {};
            action.sa_handler = &CrashReporterThread::HandleSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(Signals[i], &action, &mPreviousHandlers[i]);
            gOriginalHandlers[i] = mPreviousHandlers[i];
        } else {
            ::sigaction(Signals[i], nullptr, &mPreviousHandlers[i]);
        }
    }
    std::ostringstream thread;
    thread.imbue(std::locale::classic());
    thread << std::this_thread::get_id();
    IPC_LOG("CrashReporterThread initialized for {}.", thread.str());
}

void CrashReporterThread::Deinitialize() {
    for (std::size_t i = 0; i < mPreviousHandlers.size() && i < Signals.size(); ++i) {
        ::sigaction(Signals[i], &mPreviousHandlers[i], nullptr);
    }
}

bool CrashReporterThread::ReportSignal() {
    auto& reporter = GetInstance();
    if (gSignalReported.exchange(true)) {
        return false;
    }
    const auto signalled = std::this_thread::get_id();
    const int error = errno;
    std::thread writer;
    try {
        writer = std::thread([&reporter, signalled, error] {
            errno = error;
            reporter.GetCrashLog().Report(CrashRecord{"SignalHandler", 0u}, signalled);
        });
    } catch (const std::system_error& failure) {
        throw std::system_error(failure.code(), "thread constructor failed");
    }
    writer.join();
    gSignalReportDone = true;
    return true;
}

void CrashReporterThread::HandleSignal(int aSignal) {
    const int error = errno;
    if (!ReportSignal()) {
        AwaitReport();
    }
    RestoreOriginalHandlers(aSignal);
    // The signal stays blocked until this handler returns; it is then delivered
    // to the handler just restored. A fault re-executes its instruction and ends
    // the same way.
    ::raise(aSignal);
    errno = error;
}

namespace {

// The main thread's reporter, created at program start so that the crash handlers
// are in place before anything else runs.
[[maybe_unused]] const bool gMainReporter = [] {
    try {
        CrashReporterThread::GetInstance();
    } catch (const std::exception&) {
        // Without a temporary directory there is no log; the first guarded thread tries again.
    }
    return true;
}();

} // namespace

} // namespace IPC::Utilities::Reporters
