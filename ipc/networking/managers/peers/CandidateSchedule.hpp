#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ipc/utilities/limits/TokenBucket.hpp"

namespace IPC::Networking::Managers::Peers {

// The candidate addresses and when each is to be tested: a bounded set, each address tested at most once per
// retest interval, tests started no faster than a rate with a small burst, and an address forgotten once its
// tests have gone unanswered a few times. Anyone on the network can make this machine hear an address (one
// forged datagram each), so none of this may grow with what is heard.
//
// Time is handed in, and the object is not locked: ManagerPeers keeps it under its candidates' lock.
class CandidateSchedule {
public:
    using Clock = Utilities::Limits::TokenBucket::Clock;

    struct Settings {
        std::size_t mMaxCandidates = 256;
        Clock::duration mRetestInterval = std::chrono::seconds(60);
        // Tests without an answer after which a candidate is forgotten.
        unsigned mMaxUnanswered = 6;
        // Tests that may start at once, then one per mPerTest.
        double mBurst = 10;
        Clock::duration mPerTest = std::chrono::milliseconds(100);
        // An unanswered test comes back after mFirstRetest, then after twice as long each time, never later than
        // mRetestInterval: a peer that was still starting is found within seconds. Each wait is stretched or
        // shrunk at random by up to mJitter of it, so that tests failed together do not come back together.
        Clock::duration mFirstRetest = std::chrono::seconds(1);
        double mJitter = 0.25;
    };

    enum class Added {
        New,
        // Already a candidate: its own schedule holds.
        Known,
        // No room: every candidate is still waiting for its first test.
        Full,
    };

    // What is to happen now.
    struct Due {
        std::vector<std::string> mTest;
        // Tested mMaxUnanswered times and never answered.
        std::vector<std::string> mForgotten;
    };

    CandidateSchedule(const Settings& aSettings, Clock::time_point aNow);

    // Adds aIp, due for its first test at once, or, with aTestedNow, as tested right now by the caller (a test
    // asked for by hand, which does not wait for the rate). When the set is full, the candidate that went
    // unanswered most often makes room.
    Added Add(const std::string& aIp, Clock::time_point aNow, bool aTestedNow = false);
    // The address gave a sign of life that cannot be forged with a datagram (a known peer that was heard or that
    // asked, or any address that asked for this machine's description over TCP): its test is due by aWhen at the
    // latest, and its unanswered tests start over, whatever its schedule was. Adds it when it is not a candidate.
    // A merely heard address must not move its own schedule: use Add.
    Added TestBy(const std::string& aIp, Clock::time_point aWhen);
    // The address identified itself: no longer a candidate. Answers whether it was one.
    bool Remove(const std::string& aIp);
    // Every candidate is due now (a check asked for by hand).
    void MakeAllDue(Clock::time_point aNow);
    // The candidates to test now, oldest due first, as many as the rate allows; each counts as tested.
    Due TakeDue(Clock::time_point aNow);

    bool Contains(const std::string& aIp) const { return mCandidates.contains(aIp); }
    std::size_t Size() const { return mCandidates.size(); }
    std::vector<std::string> GetAddresses() const;

private:
    struct Candidate {
        Clock::time_point mNextTest;
        unsigned mUnanswered = 0;
    };

    bool MakeRoom();
    // The wait after a candidate's aUnanswered-th unanswered test.
    Clock::duration Backoff(unsigned aUnanswered);

    Settings mSettings;
    Utilities::Limits::TokenBucket mRate;
    std::map<std::string, Candidate> mCandidates;
    std::minstd_rand mRandom;
};

} // namespace IPC::Networking::Managers::Peers
