#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

namespace IPC::Networking::UDP::Broadcasts::Detail {

// The addresses discovery reported lately. An address is reported again only once the interval has passed
// since it last was, and at most a fixed number are remembered: the one reported longest ago is forgotten first
// (at worst it is reported a little early, and the owner knows it anyway). A flood of forged senders therefore
// costs a bounded amount of memory, and a peer that stays away longer than the interval is news again when it
// comes back. Not locked: the context guards it.
class HeardAddresses {
public:
    using Clock = std::chrono::steady_clock;

    HeardAddresses(Clock::duration aInterval, std::size_t aMaxAddresses);

    // Whether aAddress is to be reported now; if so, it counts as reported at aNow.
    bool Report(std::uint32_t aAddress, Clock::time_point aNow);

    std::size_t Size() const { return mIndex.size(); }

private:
    using Order = std::list<std::pair<std::uint32_t, Clock::time_point>>;

    Clock::duration mInterval;
    std::size_t mMaxAddresses;
    // Most recently reported first.
    Order mOrder;
    std::unordered_map<std::uint32_t, Order::iterator> mIndex;
};

} // namespace IPC::Networking::UDP::Broadcasts::Detail
