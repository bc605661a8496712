#pragma once

#include <signal.h>

#include <array>
#include <vector>

#include "ipc/utilities/patterns/SingletonThread.hpp"
#include "ipc/utilities/reporters/CrashLog.hpp"

namespace IPC::Utilities::Reporters {

// The calling thread's crash reporter: its own crash-log stream, and the crash
// signal handlers for SIGILL, SIGFPE, SIGSEGV and SIGTERM.
//
// The handlers are installed once per process, by the first reporter (the main
// thread's, created at program start). Later reporters record the handlers they
// find and leave them in place, so a handler that the program installs after
// start (an asio::signal_set for SIGTERM, say) is not taken over by every thread
// that starts afterwards.
class CrashReporterThread : public Patterns::SingletonThread<CrashReporterThread> {
    friend class Patterns::SingletonThread<CrashReporterThread>;

public:
    static constexpr std::array<int, 4> Signals{SIGILL, SIGFPE, SIGSEGV, SIGTERM};

    ~CrashReporterThread() override;

    void Initialize() override;
    // Re-installs the handlers recorded by Initialize.
    void Deinitialize() override;

    CrashLog& GetCrashLog() { return mCrashLog; }

    // The crash signal handler: reports the signal once per process, then puts back
    // the handlers the process had before the crash handlers were installed and
    // raises the signal again, so that it ends the process as it would have.
    static void HandleSignal(int aSignal);

    // The report of a signal, written by a separate thread in the name of the calling
    // one while the caller waits. Only the first call in a process writes; it returns
    // whether this call did.
    static bool ReportSignal();

private:
    CrashReporterThread();

    CrashLog mCrashLog;
    std::vector<struct sigaction> mPreviousHandlers;
};

} // namespace IPC::Utilities::Reporters
