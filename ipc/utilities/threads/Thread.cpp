/*
 * Runs a body on a std::thread inside a loop that turns whatever escapes it into one crash record.
 * The constructor starts the loop and the destructor waits for it to end. A crash log is opened
 * anew for each pass, before the body runs.
 */
#include "ipc/utilities/threads/Thread.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/reporters/CrashLog.hpp"
#include "ipc/utilities/reporters/CrashReporterThread.hpp"

namespace IPC::Utilities {

Thread::Thread(std::function<void()> aFunction, bool aRestartOnException) : mRestartOnException(aRestartOnException) {
    try {
        mThread = std::thread(WrapFunction(std::move(aFunction)));
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

Thread::~Thread() {
    // A default-constructed or moved-from object has no thread, and join() would throw on it.
    if (mThread.joinable()) {
        mThread.join();
    }
}

std::function<void()> Thread::WrapFunction(std::function<void()> aFunction) const {
    return [function = std::move(aFunction), restart = mRestartOnException] {
        for (;;) {
            Reporters::CrashLog crashLog;
            Reporters::CrashReporterThread::GetInstance();
            std::string text;
            try {
                function();
                // A normal return ends the thread even with the restart flag set; only an
                // exception leads to another pass.
                return;
            } catch (const Exception& error) {
                text = fmt::format("Unhandled exception: {}", error.what());
            } catch (const std::exception& error) {
                text = fmt::format("Unhandled exception: {}", error.what());
            } catch (...) {
                text = "Unhandled exception: Unknown exception";
            }
            crashLog.Report(Reporters::CrashRecord{"", text});
            if (!restart) {
                return;
            }
        }
    };
}

} // namespace IPC::Utilities
