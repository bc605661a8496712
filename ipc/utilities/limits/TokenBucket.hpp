#pragma once

#include <algorithm>
#include <chrono>

namespace IPC::Utilities::Limits {

// A rate with a burst: up to mCapacity takes at once, then one every mPerToken. Time is passed in, so that
// the owner decides which clock counts and tests can walk through time without waiting. Not locked: the
// owner guards it together with whatever else it keeps.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double aCapacity, Clock::duration aPerToken, Clock::time_point aNow)
        : mCapacity(aCapacity), mPerToken(aPerToken), mTokens(aCapacity), mLast(aNow) {}

    // Takes one token if there is one at aNow.
    bool Take(Clock::time_point aNow) {
        Refill(aNow);
        if (mTokens < 1.0) {
            return false;
        }
        mTokens -= 1.0;
        return true;
    }

    // A full bucket is as good as a new one: its owner may forget it.
    bool IsFull(Clock::time_point aNow) {
        Refill(aNow);
        return mTokens >= mCapacity;
    }

    // When the next token will be there (aNow if there is one already).
    Clock::time_point NextToken(Clock::time_point aNow) {
        Refill(aNow);
        if (mTokens >= 1.0) {
            return aNow;
        }
        return aNow + std::chrono::duration_cast<Clock::duration>(mPerToken * (1.0 - mTokens));
    }

private:
    void Refill(Clock::time_point aNow) {
        // A clock read on another thread may be a little older than the last one seen here.
        if (aNow <= mLast || mPerToken <= Clock::duration::zero()) {
            mTokens = mPerToken <= Clock::duration::zero() ? mCapacity : mTokens;
            return;
        }
        const double earned = std::chrono::duration<double>(aNow - mLast) / mPerToken;
        mTokens = std::min(mCapacity, mTokens + earned);
        mLast = aNow;
    }

    double mCapacity;
    Clock::duration mPerToken;
    double mTokens;
    Clock::time_point mLast;
};

} // namespace IPC::Utilities::Limits
