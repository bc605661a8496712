/*
 * Remembers when each address last asked, and withholds the answer only from a peer known as
 * online whose gap since its previous request is at least RepeatWindow but below Silence.
 */
#include "ipc/networking/udp/broadcasts/detail/PingAnswers.hpp"

#include <iterator>

namespace IPC::Networking::UDP::Broadcasts::Detail {

PingAnswers::PingAnswers(std::size_t aMaxAddresses) : mMaxAddresses(aMaxAddresses == 0 ? 1 : aMaxAddresses) {}

bool PingAnswers::Answer(std::uint32_t aAddress, bool aKnownOnline, Clock::time_point aNow) {
    auto found = mLastRequest.find(aAddress);
    if (found == mLastRequest.end()) {
        if (mLastRequest.size() >= mMaxAddresses) {
            MakeRoom(aNow);
        }
        mLastRequest.emplace(aAddress, aNow);
        return true;
    }
    const auto gap = aNow - found->second;
    // The time moves on even when no answer is given, so the gap runs from the previous request,
    // not from the last answer.
    found->second = aNow;
    return !aKnownOnline || gap < RepeatWindow || gap >= Silence;
}

void PingAnswers::MakeRoom(Clock::time_point aNow) {
    for (auto entry = mLastRequest.begin(); entry != mLastRequest.end();) {
        // Erasing returns the following entry, so the loop never advances an invalid iterator.
        entry = aNow - entry->second >= Silence ? mLastRequest.erase(entry) : std::next(entry);
    }
    // A flood of senders that are all recent: forgetting them costs one answer each at worst.
    if (mLastRequest.size() >= mMaxAddresses) {
        mLastRequest.clear();
    }
}

} // namespace IPC::Networking::UDP::Broadcasts::Detail
