#include "ipc/utilities/times/Timer.hpp"

#include <limits>
#include <utility>

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Utilities::Times {

namespace {

using Clock = std::chrono::steady_clock;
static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>);

// now + aInterval, clamped to the clock's range instead of wrapping.
Clock::time_point ExpiryFromNow(std::chrono::milliseconds aInterval) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    std::int64_t interval = 0;
    if (__builtin_mul_overflow(aInterval.count(), std::int64_t{1000000}, &interval)) {
        interval = aInterval.count() < 0 ? lowest : highest;
    }
    std::int64_t expiry = 0;
    if (__builtin_add_overflow(Clock::now().time_since_epoch().count(), interval, &expiry)) {
        expiry = interval < 0 ? lowest : highest;
    }
    return Clock::time_point(Clock::duration(expiry));
}

} // namespace

Timer::Timer(Wrappers::IOContext& aContext, std::chrono::milliseconds aInterval, std::function<void()> aCallback,
             bool aInvokeNow)
    : mInterval(aInterval),
      mTimer(std::make_unique<asio::steady_timer>(aContext.GetContext(), ExpiryFromNow(aInterval))),
      mCallback(std::move(aCallback)), mLink(std::make_shared<Link>()) {
    mLink->mTimer = this;
    if (aInvokeNow) {
        std::shared_lock lock(mMutex);
        mCallback();
    }
}

Timer::~Timer() {
    {
        std::lock_guard arm(mArmMutex);
        mCancelled = true;
        try {
            mTimer->cancel();
        } catch (const std::system_error&) {
            // The link below keeps a late completion away from this object anyway.
        }
    }
    std::lock_guard link(mLink->mMutex);
    mLink->mTimer = nullptr;
}

void Timer::Start(bool aMoveExpiry) {
    std::lock_guard arm(mArmMutex);
    mCancelled = false;
    Arm(aMoveExpiry);
}

void Timer::Cancel() {
    std::lock_guard arm(mArmMutex);
    mCancelled = true;
    try {
        mTimer->cancel();
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "cancel");
    }
}

void Timer::SetInterval(std::chrono::milliseconds aInterval) {
    std::lock_guard arm(mArmMutex);
    mInterval = aInterval;
}

void Timer::Hasten(std::chrono::milliseconds aWithin) {
    std::lock_guard arm(mArmMutex);
    const auto expiry = ExpiryFromNow(aWithin);
    if (mCancelled || mTimer->expiry() <= expiry) {
        return;
    }
    // The wait set for the later expiry completes as aborted, and stale: the one armed here ticks instead.
    try {
        mTimer->expires_at(expiry);
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "expires_at");
    }
    Arm(false);
}

void Timer::Arm(bool aMoveExpiry) {
    if (aMoveExpiry) {
        try {
            mTimer->expires_at(ExpiryFromNow(mInterval));
        } catch (const std::system_error& error) {
            throw std::system_error(error.code(), "expires_after");
        }
    }
    const auto generation = ++mGeneration;
    mTimer->async_wait(
        [link = mLink, keepAlive = weak_from_this().lock(), generation](const std::error_code& aErrorCode) {
            std::lock_guard lock(link->mMutex);
            // A wait superseded by a later one (the timer was restarted before this
            // completion ran) must neither tick nor re-arm: the later wait does that.
            if (link->mTimer != nullptr && link->mTimer->mGeneration == generation) {
                link->mTimer->HandleWait(aErrorCode);
            }
        });
}

void Timer::HandleWait(const std::error_code& aErrorCode) {
    if (mCancelled) {
        return;
    }
    if (aErrorCode) {
        IPC_LOG("{}", aErrorCode);
        return;
    }
    {
        std::shared_lock lock(mMutex);
        mCallback();
    }
    std::lock_guard arm(mArmMutex);
    if (!mCancelled) {
        Arm(true);
    }
}

void Timer::Schedule(Wrappers::IOContext& aContext, std::chrono::milliseconds aDelay, std::function<void()> aFunction) {
    auto timer = std::make_shared<Timer>(
        aContext, aDelay, [] {}, false);
    {
        std::unique_lock lock(timer->mMutex);
        // The pending wait holds the only reference to the timer; the callback keeps a
        // plain pointer, as it lives inside the timer it points to.
        timer->mCallback = [self = timer.get(), function = std::move(aFunction)] {
            function();
            self->mCancelled = true;
            self->Cancel();
        };
    }
    timer->Start(false);
}

} // namespace IPC::Utilities::Times
