#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <asio/steady_timer.hpp>

#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Utilities::Times {

// A periodic timer on the engine's io_context; the next expiry is computed after
// the callback has returned, so ticks are an interval plus the callback's run apart.
//
// Lifetime: a Timer held in a std::shared_ptr is kept alive by its pending wait.
// A Timer held any other way detaches from its pending wait when destroyed, and
// its destructor waits for a tick that is running on another thread. A Timer
// must not be destroyed from inside its own callback, nor after its IOContext.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    // With aInvokeNow the callback runs once, here, before the constructor returns.
    // The expiry is set to now + interval; nothing waits until Start.
    Timer(Wrappers::IOContext& aContext, std::chrono::milliseconds aInterval, std::function<void()> aCallback,
          bool aInvokeNow);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Clears the cancellation and waits; with aMoveExpiry the expiry becomes now + interval first.
    void Start(bool aMoveExpiry);

    // Stops all further ticks; a callback already running still completes.
    void Cancel();

    // The interval from the next expiry that is set on; a wait already started keeps its expiry.
    void SetInterval(std::chrono::milliseconds aInterval);

    // Brings the next tick forward to aWithin from now when it is due later; a cancelled timer stays cancelled.
    void Hasten(std::chrono::milliseconds aWithin);

    void HandleWait(const std::error_code& aErrorCode);

    // Runs aFunction once, on an I/O thread, aDelay from now.
    static void Schedule(Wrappers::IOContext& aContext, std::chrono::milliseconds aDelay,
                         std::function<void()> aFunction);

private:
    // What a pending wait knows of its timer: cleared by the destructor, under the
    // mutex that the completion holds while it runs.
    struct Link {
        std::mutex mMutex;
        Timer* mTimer = nullptr;
    };

    // Callers hold mArmMutex.
    void Arm(bool aMoveExpiry);

    // Guarded by mArmMutex.
    std::chrono::milliseconds mInterval;
    std::unique_ptr<asio::steady_timer> mTimer;
    std::atomic<bool> mCancelled{false};
    // Counts the waits started; a completion of any but the latest is stale.
    std::atomic<std::uint64_t> mGeneration{0};
    std::shared_mutex mMutex;
    std::function<void()> mCallback;
    // Serialises arming against Cancel so that a cancellation is never lost to a re-arm.
    std::mutex mArmMutex;
    std::shared_ptr<Link> mLink;
};

} // namespace IPC::Utilities::Times
