/*
 * Decides whether an address is due for another report, with a list that keeps the latest report
 * in front and an index that finds an address's node without a scan; both hold the same addresses.
 */
#include "ipc/networking/udp/broadcasts/detail/HeardAddresses.hpp"

namespace IPC::Networking::UDP::Broadcasts::Detail {

HeardAddresses::HeardAddresses(Clock::duration aInterval, std::size_t aMaxAddresses)
    : mInterval(aInterval), mMaxAddresses(aMaxAddresses == 0 ? 1 : aMaxAddresses) {}

bool HeardAddresses::Report(std::uint32_t aAddress, Clock::time_point aNow) {
    if (const auto found = mIndex.find(aAddress); found != mIndex.end()) {
        auto& reported = found->second->second;
        // With an interval of 2 s, a report at 10 s blocks one at 11.9 s and allows one at 12 s. A
        // refusal leaves the time alone, so steady traffic cannot postpone the next report.
        if (aNow - reported < mInterval) {
            return false;
        }
        reported = aNow;
        // Splicing moves the node without invalidating the iterator kept in mIndex.
        mOrder.splice(mOrder.begin(), mOrder, found->second);
        return true;
    }
    // Entries past the interval are as good as absent: drop them while they are at hand.
    while (!mOrder.empty() && (mOrder.size() >= mMaxAddresses || aNow - mOrder.back().second >= mInterval)) {
        // The index entry goes first, since its key is read from the node that pop_back destroys.
        mIndex.erase(mOrder.back().first);
        mOrder.pop_back();
    }
    mOrder.emplace_front(aAddress, aNow);
    mIndex.emplace(aAddress, mOrder.begin());
    return true;
}

} // namespace IPC::Networking::UDP::Broadcasts::Detail
