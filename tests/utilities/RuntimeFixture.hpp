#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "ipc/wrappers/IOContext.hpp"

namespace ParvelTest {

// Polls aCondition until it holds or aTimeout has passed; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& aCondition,
                      std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return aCondition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An IOContext served by its workers until the fixture is destroyed; a work guard
// keeps the workers in run() while nothing else is pending.
class RunningContext {
public:
    explicit RunningContext(std::uint8_t aThreads = 2)
        : mContext(aThreads), mGuard(asio::make_work_guard(mContext.GetContext())),
          mRunner([this] { mContext.Run(); }) {}

    ~RunningContext() {
        mGuard.reset();
        mContext.Stop();
        mRunner.join();
    }

    IPC::Wrappers::IOContext& Get() { return mContext; }

private:
    IPC::Wrappers::IOContext mContext;
    asio::executor_work_guard<asio::io_context::executor_type> mGuard;
    std::thread mRunner;
};

} // namespace ParvelTest
