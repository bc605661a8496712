#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/NetworkNamespaces.hpp"

namespace E2E {

// A faulty link, as a transparent TCP relay inside one namespace: every connection that namespace opens to
// aTarget:aPort is sent to the relay (an iptables REDIRECT), which opens its own connection to aTarget:aPort
// from the namespace's address, relays the bytes both ways, and flips the lowest bit of one byte: the one at
// aFlipAt from the start of the outgoing bytes, in the first connection that carries that many. The rule goes
// and the relay stops with the object; every wait in it is bounded.
class FlippingProxy {
public:
    FlippingProxy(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, const std::string& aTarget,
                  std::uint16_t aPort, std::uint64_t aFlipAt);
    ~FlippingProxy();
    FlippingProxy(const FlippingProxy&) = delete;
    FlippingProxy& operator=(const FlippingProxy&) = delete;

    // Whether the byte was flipped by now.
    bool Flipped() const { return mFlipped.load(); }
    // How many connections went through the relay so far.
    std::size_t Relayed() const { return mRelayed.load(); }

private:
    void Run();
    std::vector<std::string> Rule(const char* aAction) const;

    parvel::test::NetworkNamespaces& mNamespaces;
    std::size_t mIndex;
    std::string mTarget;
    std::uint16_t mPort;
    std::uint64_t mFlipAt;
    int mListener = -1;
    std::uint16_t mListenPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFlipped{false};
    std::atomic<std::size_t> mRelayed{0};
    std::thread mThread;
};

} // namespace E2E
