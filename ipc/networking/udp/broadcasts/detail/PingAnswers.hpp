#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace IPC::Networking::UDP::Broadcasts::Detail {

// Which discovery requests are answered. An answer tells the asker that this machine is here; a peer that this
// machine knows as online has told it who it is and hears this machine's own requests, so an answer to each of
// its periodic requests tells it nothing. Such a peer is answered only when its request may mean news:
// - it is the first one heard from the address, or the first after a silence (the peer restarted, or its network
//   came back);
// - it comes within RepeatWindow of the one before. An asker that wants answers sends its request twice at once
//   (once per broadcast address, to each interface's and to the limited one), as every peer does when it starts
//   and when it is asked to look for peers again; peers that always send it so are answered at every round.
// Every other asker is answered always. The decision is made once per datagram; the object is not locked, and
// remembers a bounded number of addresses (one forgotten is answered at its next request).
class PingAnswers {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration RepeatWindow = std::chrono::seconds(1);
    static constexpr Clock::duration Silence = std::chrono::seconds(15);

    explicit PingAnswers(std::size_t aMaxAddresses);

    // Whether the request heard from aAddress at aNow is answered; aKnownOnline tells whether the asker is a peer
    // that this machine knows as online.
    bool Answer(std::uint32_t aAddress, bool aKnownOnline, Clock::time_point aNow);

    std::size_t Size() const { return mLastRequest.size(); }

private:
    // Makes room for one more address: those silent for long are dropped first, else all.
    void MakeRoom(Clock::time_point aNow);

    std::size_t mMaxAddresses;
    std::unordered_map<std::uint32_t, Clock::time_point> mLastRequest;
};

} // namespace IPC::Networking::UDP::Broadcasts::Detail
