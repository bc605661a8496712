#pragma once

#include <map>
#include <set>
#include <shared_mutex>
#include <string>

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
class ManagerPeers {
public:
    using ContentPeer = Messages::Contents::ContentPeer;

    // aIPFinder may still be unconstructed: it is not used before construction ends.
    ManagerPeers(ManagerCore& aManagerCore, IContextHandler& aContextHandler, const Configuration& aConfiguration,
                 ManagerConnections& aManagerConnections, Utilities::IPs::IPFinder& aIPFinder);
    ~ManagerPeers();

    ManagerPeers(const ManagerPeers&) = delete;
    ManagerPeers& operator=(const ManagerPeers&) = delete;

    void AddCandidate(const std::string& aIp);
    // aIp in host byte order.
    void AddCandidate(unsigned int aIp);
    void TestCandidate(const std::string& aIp);
    void CheckCandidates();

    void AddOrUpdatePeer(const ContentPeer& aPeer);
    void AddPeer(const ContentPeer& aPeer);
    void UpdatePeer(const ContentPeer& aPeer);
    void UpdatePeerStatus(const std::string& aIp, const bool aOnline);
    void RefreshPeerStatus(const ContentPeer& aPeer);

    ContentPeer GetPeerSelf() const;
    // The local peer for its own address, else the table's entry; throws std::out_of_range otherwise.
    ContentPeer GetPeer(const std::string& aIp) const;
    bool ContainsPeer(const std::string& aIp) const;

    void SetName(const std::string& aName);
    void SetOnline(bool aOnline);
    void SendPeerSelf();

private:
    IContextHandler& mContextHandler;
    ManagerConnections& mManagerConnections;
    Utilities::IPs::IPFinder& mIPFinder;

    mutable std::shared_mutex mMutexPeerSelf;
    ContentPeer mPeerSelf;

    mutable std::shared_mutex mMutexPeers;
    std::map<std::string, ContentPeer> mPeers;

    mutable std::shared_mutex mMutexCandidates;
    std::set<std::string> mCandidates;

    Utilities::Times::Timer mTimer;
};

} // namespace IPC::Networking::Managers
