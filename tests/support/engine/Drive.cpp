/*
 * Runs an io_context on the calling thread in short slices, so that a condition or the clock is
 * checked between handlers. Until and For both loop over RunOne, which runs at most one handler
 * and turns an escaping exception into a count and a text.
 */
#include "support/engine/Drive.hpp"

#include <exception>
#include <thread>

namespace Parvel::Testing {

bool Driver::Until(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        RunOne(std::chrono::milliseconds(20));
    }
    return true;
}

void Driver::For(std::chrono::milliseconds aDuration) {
    const auto deadline = std::chrono::steady_clock::now() + aDuration;
    while (std::chrono::steady_clock::now() < deadline) {
        RunOne(std::chrono::milliseconds(10));
    }
}

void Driver::RunOne(std::chrono::milliseconds aSlice) {
    // Once out of work, a context stays stopped and runs nothing queued later until it is
    // restarted.
    if (mContext.stopped()) {
        mContext.restart();
    }
    try {
        if (mContext.run_one_for(aSlice) == 0 && mContext.stopped()) {
            // Nothing pending at all: wait for other threads to queue something.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& aError) {
        ++mEscaped;
        mLastEscaped = aError.what();
    } catch (...) {
        ++mEscaped;
        mLastEscaped = "unknown";
    }
}

} // namespace Parvel::Testing
