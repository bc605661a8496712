/*
 * Decides which candidate addresses to test and when, and which to drop. Add and TestBy put
 * addresses in or bring their tests forward, and TakeDue hands out the due ones, counting each as
 * unanswered until TestBy resets the count or Remove takes the address out. That count drives the
 * backoff, the forgetting and the choice of whom to evict when the set is full.
 */
#include "ipc/networking/managers/peers/CandidateSchedule.hpp"

#include <algorithm>
#include <utility>

namespace IPC::Networking::Managers::Peers {

CandidateSchedule::CandidateSchedule(const Settings& aSettings, Clock::time_point aNow)
    : mSettings(aSettings), mRate(aSettings.mBurst, aSettings.mPerTest, aNow), mRandom(std::random_device{}()) {}

CandidateSchedule::Added CandidateSchedule::Add(const std::string& aIp, Clock::time_point aNow, bool aTestedNow) {
    if (mCandidates.contains(aIp)) {
        return Added::Known;
    }
    if (mCandidates.size() >= mSettings.mMaxCandidates && !MakeRoom()) {
        return Added::Full;
    }
    Candidate candidate{aNow, 0};
    if (aTestedNow) {
        // A test made by the caller waits the full retest interval, not the short first backoff,
        // and its count of 1 makes the entry evictable at once.
        candidate.mNextTest = aNow + mSettings.mRetestInterval;
        candidate.mUnanswered = 1;
    }
    mCandidates.emplace(aIp, candidate);
    return Added::New;
}

CandidateSchedule::Added CandidateSchedule::TestBy(const std::string& aIp, Clock::time_point aWhen) {
    const auto found = mCandidates.find(aIp);
    if (found == mCandidates.end()) {
        // The new entry falls due at aWhen, and the answer can be Full.
        return Add(aIp, aWhen);
    }
    found->second.mNextTest = std::min(found->second.mNextTest, aWhen);
    found->second.mUnanswered = 0;
    return Added::Known;
}

bool CandidateSchedule::Remove(const std::string& aIp) {
    return mCandidates.erase(aIp) > 0;
}

void CandidateSchedule::MakeAllDue(Clock::time_point aNow) {
    for (auto& [ip, candidate] : mCandidates) {
        // An overdue entry keeps its earlier time and so its place in the order. Counts stay, so
        // one at the limit is forgotten, not tested, at the next TakeDue.
        candidate.mNextTest = std::min(candidate.mNextTest, aNow);
    }
}

CandidateSchedule::Due CandidateSchedule::TakeDue(Clock::time_point aNow) {
    // Collected as copies first, because the loop below erases from the map and still needs the
    // address afterwards.
    std::vector<std::pair<Clock::time_point, std::string>> due;
    for (const auto& [ip, candidate] : mCandidates) {
        if (candidate.mNextTest <= aNow) {
            due.emplace_back(candidate.mNextTest, ip);
        }
    }
    std::ranges::sort(due);
    Due result;
    for (const auto& [since, ip] : due) {
        auto& candidate = mCandidates.at(ip);
        // Checked only once the wait after the last test has run out, so that test had its time to
        // be answered. Forgetting takes no token from the rate.
        if (candidate.mUnanswered >= mSettings.mMaxUnanswered) {
            result.mForgotten.push_back(ip);
            mCandidates.erase(ip);
            continue;
        }
        if (!mRate.Take(aNow)) {
            // The rest wait for the next turn, still due.
            continue;
        }
        // Raised before the backoff is computed: the first test gives 1, hence the plain first
        // wait.
        ++candidate.mUnanswered;
        candidate.mNextTest = aNow + Backoff(candidate.mUnanswered);
        result.mTest.push_back(ip);
    }
    return result;
}

std::vector<std::string> CandidateSchedule::GetAddresses() const {
    std::vector<std::string> addresses;
    addresses.reserve(mCandidates.size());
    for (const auto& [ip, candidate] : mCandidates) {
        addresses.push_back(ip);
    }
    return addresses;
}

CandidateSchedule::Clock::duration CandidateSchedule::Backoff(unsigned aUnanswered) {
    auto wait = mSettings.mFirstRetest;
    // With the default settings a count of 4 doubles three times: 1, 2, 4, 8 seconds. Stopping at
    // the retest interval also keeps a large count from overflowing the duration.
    for (unsigned i = 1; i < aUnanswered && wait < mSettings.mRetestInterval; ++i) {
        wait *= 2;
    }
    wait = std::min(wait, mSettings.mRetestInterval);
    if (mSettings.mJitter <= 0) {
        return wait;
    }
    // With a jitter of 0.25, a wait of 8 seconds becomes 6 to 10.
    std::uniform_real_distribution<double> factor(1.0 - mSettings.mJitter, 1.0 + mSettings.mJitter);
    return std::chrono::duration_cast<Clock::duration>(wait * factor(mRandom));
}

bool CandidateSchedule::MakeRoom() {
    // Those that went unanswered most often are the likeliest never to answer; one still waiting for its first
    // test has not had its chance yet and stays.
    auto loser = mCandidates.end();
    for (auto entry = mCandidates.begin(); entry != mCandidates.end(); ++entry) {
        // The strict comparison leaves a tie with the first address in map order.
        if (entry->second.mUnanswered > 0 &&
            (loser == mCandidates.end() || entry->second.mUnanswered > loser->second.mUnanswered)) {
            loser = entry;
        }
    }
    if (loser == mCandidates.end()) {
        return false;
    }
    mCandidates.erase(loser);
    return true;
}

} // namespace IPC::Networking::Managers::Peers
