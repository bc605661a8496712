#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ipc/networking/managers/peers/CandidateSchedule.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking {
class Configuration;
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Utilities::IPs {
class IPFinder;
} // namespace IPC::Utilities::IPs

namespace IPC::Networking::Managers {

class ManagerConnections;
class ManagerCore;

// The local peer, the peer table and the candidate addresses still to be confirmed.
// Three shared mutexes guard the three; no operation holds two of them at once.
//
// Candidates come from the user (AddCandidate) and from discovery (AddHeardCandidate). A candidate is tested
// with a discover request; one that answers becomes a peer, one that never answers is forgotten after a few
// tests. Tests that discovery causes start at a bounded rate (see CandidateSchedule); a test asked for by hand
// starts at once.
class ManagerPeers {
public:
    using ContentPeer = Messages::Contents::ContentPeer;
    using CandidateSettings = Peers::CandidateSchedule::Settings;

    // aIPFinder may still be unconstructed: it is not used before construction ends. The candidates are
    // retested once per the settings' check interval.
    ManagerPeers(ManagerCore& aManagerCore, IContextHandler& aContextHandler, const Configuration& aConfiguration,
                 ManagerConnections& aManagerConnections, Utilities::IPs::IPFinder& aIPFinder);
    ~ManagerPeers();

    ManagerPeers(const ManagerPeers&) = delete;
    ManagerPeers& operator=(const ManagerPeers&) = delete;

    // An address the user gave: tested at once. One outside this machine's subnetworks raises OnError and is
    // asked once, but not kept as a candidate.
    void AddCandidate(const std::string& aIp);
    // An address discovery heard (host byte order). Known peers and candidates are left as they are; an address
    // outside this machine's subnetworks is ignored; a new one waits for its turn to be tested.
    void AddHeardCandidate(std::uint32_t aIp);
    void TestCandidate(const std::string& aIp);
    // Makes every candidate due and tests as many as the rate allows; the rest follow on the timer.
    void CheckCandidates();
    // Tests the candidates that are due, as many as the rate allows, and forgets those that never answered.
    void TestDueCandidates();
    std::vector<std::string> GetCandidates() const;
    // For tests: limits other than the defaults; the current candidates are dropped.
    void SetCandidateSettings(const CandidateSettings& aSettings);

    void AddOrUpdatePeer(const ContentPeer& aPeer);
    void AddPeer(const ContentPeer& aPeer);
    void UpdatePeer(const ContentPeer& aPeer);
    void UpdatePeerStatus(const std::string& aIp, const bool aOnline);
    void RefreshPeerStatus(const ContentPeer& aPeer);

    ContentPeer GetPeerSelf() const;
    // Records handed out (these and the events) carry the device's fingerprint and addresses (see ContentPeer).
    // The local peer for its own address, else the table's entry; throws std::out_of_range otherwise.
    ContentPeer GetPeer(const std::string& aIp) const;
    // The same, without throwing: nothing for an address that is neither.
    std::optional<ContentPeer> FindPeer(const std::string& aIp) const;
    // The peer, or for an unknown address a record holding just the address (no name, offline, unknown OS):
    // the other side of a conversation that this machine started.
    ContentPeer GetPeerOrAddress(const std::string& aIp) const;
    bool ContainsPeer(const std::string& aIp) const;
    // Whether aIp is a peer of the table shown online.
    bool IsOnlinePeer(const std::string& aIp) const;
    // Whether the two addresses are one device (see ManagerSecurity::IsSameDevice).
    bool IsSameDevice(const std::string& aFirst, const std::string& aSecond) const;

    void SetName(const std::string& aName);
    void SetOnline(bool aOnline);
    void SendPeerSelf();

    // Liveness. A known peer whose address is heard again after a quiet spell, or while it is offline here, or
    // that asks this machine for its description (it has just started), is asked for its description again, at
    // most once per RetestGap: a restart or a rename shows within seconds.
    static constexpr auto QuietSpell = std::chrono::seconds(12);
    static constexpr auto RetestGap = std::chrono::seconds(2);
    // A peer that is offline here but heard all along (one that set itself offline keeps broadcasting) is asked
    // again at most once per OfflineRecheck, not at each of its broadcasts.
    static constexpr auto OfflineRecheck = std::chrono::seconds(60);
    void HeardPeer(const std::string& aIp);
    void AskedByPeer(const std::string& aIp);
    // A peer that vanished without a goodbye (killed, its lid closed, its network gone) is noticed by its silence:
    // one that is online here and was neither heard by discovery nor spoken with for SilenceLimit is asked for its
    // description, at most once per SilenceLimit; no answer shows it offline. Every peer broadcasts about every
    // 5 s, so a peer that discovery hears is never asked.
    static constexpr auto SilenceLimit = std::chrono::seconds(15);
    // A conversation with aIp got through (either way): the peer there is alive.
    void SpokeWith(const std::string& aIp);
    // A conversation to aIp failed: a known peer is shown offline and tested again on the candidates' schedule.
    void Unreachable(const std::string& aIp);
    // Tells every known peer that this machine goes offline, and waits at most aWait for those messages.
    void SendOffline(std::chrono::milliseconds aWait);

private:
    // aPeer with what the trust store knows of its device: the fingerprint and the addresses, its own first.
    ContentPeer WithIdentity(ContentPeer aPeer) const;

    ManagerCore& mManagerCore;
    IContextHandler& mContextHandler;
    ManagerConnections& mManagerConnections;
    Utilities::IPs::IPFinder& mIPFinder;

    mutable std::shared_mutex mMutexPeerSelf;
    ContentPeer mPeerSelf;

    mutable std::shared_mutex mMutexPeers;
    std::map<std::string, ContentPeer> mPeers;

    mutable std::shared_mutex mMutexCandidates;
    Peers::CandidateSchedule mCandidates;

    // Tests the known peer at aIp unless it was tested within RetestGap.
    void Retest(const std::string& aIp);

    // Asks the online peers that have been silent for SilenceLimit for their descriptions.
    void ProbeSilentPeers();

    // When each known peer was last heard by discovery, last retested, last gave any sign of life (heard, asked,
    // described itself, spoken with) and was last asked for being silent; only peers of the table.
    std::mutex mMutexLiveness;
    std::map<std::string, Peers::CandidateSchedule::Clock::time_point> mHeard;
    std::map<std::string, Peers::CandidateSchedule::Clock::time_point> mRetested;
    std::map<std::string, Peers::CandidateSchedule::Clock::time_point> mLastSign;
    std::map<std::string, Peers::CandidateSchedule::Clock::time_point> mProbed;

    // Starts the tests that have come due and the probes of silent peers; ticks often while candidates wait, once a
    // second otherwise, and does nothing when nothing is due.
    void Tick();
    // Candidates were added or made due: the timer ticks at the candidates' pace from now on.
    void CandidatesWaiting();
    Utilities::Times::Timer mTimer;
};

} // namespace IPC::Networking::Managers
