#pragma once

#include <functional>
#include <thread>

namespace IPC::Utilities {

// A thread whose body runs under a guard: an exception that escapes the body is
// written to the crash log, and with the restart flag the body runs again.
class Thread {
public:
    Thread() = default;

    // Starts the thread at once; throws std::system_error "thread constructor failed".
    Thread(std::function<void()> aFunction, bool aRestartOnException);

    Thread(Thread&& aOther) noexcept = default;
    // Like std::thread, assigning over a joinable thread terminates the process.
    Thread& operator=(Thread&& aOther) noexcept = default;

    // Joins the thread if it is joinable.
    ~Thread();

    // The guarded body. It takes the restart flag by value, so moving this object
    // later does not change what the running body does.
    std::function<void()> WrapFunction(std::function<void()> aFunction) const;

private:
    bool mRestartOnException = false;
    std::thread mThread;
};

} // namespace IPC::Utilities
