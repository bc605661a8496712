#include "ipc/networking/managers/ManagerPeers.hpp"

#include <mutex>
#include <stdexcept>

#include <asio/ip/address_v4.hpp>
#include <fmt/format.h>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/utilities/ips/DNS.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;
using Messages::Contents::ContentPeer;

ManagerPeers::ManagerPeers(ManagerCore& aManagerCore, IContextHandler& aContextHandler,
                           const Configuration& aConfiguration, ManagerConnections& aManagerConnections,
                           Utilities::IPs::IPFinder& aIPFinder)
    : mContextHandler(aContextHandler), mManagerConnections(aManagerConnections), mIPFinder(aIPFinder),
      mPeerSelf(Utilities::IPs::DNS::GetInstance().GetHostName(), true),
      mTimer(
          aManagerCore, std::chrono::milliseconds(aConfiguration.GetPeersCheckInterval().count() * 1000),
          [this] { CheckCandidates(); }, false) {
    mPeerSelf.SetIp("127.0.0.1");
    mTimer.Start(false);
}

ManagerPeers::~ManagerPeers() {
    try {
        mTimer.Cancel();
    } catch (const std::system_error&) {
        // The wait is gone with the context; nothing is left to stop.
    }
}

void ManagerPeers::AddCandidate(const std::string& aIp) {
    // The subnet test throws for a text that is no IPv4 address, before anything is inserted.
    if (!mIPFinder.IsInSubnet(aIp)) {
        mContextHandler.OnError(Messages::Contents::ContentError(
            fmt::format("The candidate with the IP '{}' is from another subnetwork!", aIp)));
    }
    IPC_LOG("Adding candidate with IP '{}'", aIp);
    {
        std::unique_lock lock(mMutexCandidates);
        if (!mCandidates.insert(aIp).second) {
            return;
        }
    }
    IPC_LOG("Candidate with IP '{}' added successfully", aIp);
    TestCandidate(aIp);
}

void ManagerPeers::AddCandidate(unsigned int aIp) {
    AddCandidate(asio::ip::address_v4(aIp).to_string());
}

void ManagerPeers::TestCandidate(const std::string& aIp) {
    Message request(new Messages::MessageDiscoverRequest());
    mManagerConnections.Send(aIp, request, [this, aIp] { UpdatePeerStatus(aIp, false); });
}

void ManagerPeers::CheckCandidates() {
    std::shared_lock lock(mMutexCandidates);
    for (const auto& candidate : mCandidates) {
        TestCandidate(candidate);
    }
}

void ManagerPeers::AddOrUpdatePeer(const ContentPeer& aPeer) {
    if (ContainsPeer(aPeer.GetIp())) {
        UpdatePeer(aPeer);
    } else {
        AddPeer(aPeer);
    }
}

void ManagerPeers::AddPeer(const ContentPeer& aPeer) {
    const auto& ip = aPeer.GetIp();
    IPC_LOG("Adding peer with IP '{}'", ip);
    {
        std::unique_lock lock(mMutexPeers);
        if (!mPeers.emplace(ip, aPeer).second) {
            return;
        }
    }
    IPC_LOG("Peer with IP '{}' added successfully", ip);
    {
        std::unique_lock lock(mMutexCandidates);
        mCandidates.erase(ip);
    }
    mContextHandler.OnPeerAdd(aPeer);
}

void ManagerPeers::UpdatePeer(const ContentPeer& aPeer) {
    const auto& ip = aPeer.GetIp();
    IPC_LOG("Updating peer with IP '{}'", ip);
    if (!ContainsPeer(ip)) {
        return;
    }
    ContentPeer updated;
    {
        std::unique_lock lock(mMutexPeers);
        auto& entry = mPeers.at(ip);
        // Address, name, online flag and OS: the whole description.
        entry = aPeer;
        updated = entry;
    }
    IPC_LOG("Peer with IP '{}' updated successfully", ip);
    mContextHandler.OnPeerUpdate(updated);
}

void ManagerPeers::UpdatePeerStatus(const std::string& aIp, const bool aOnline) {
    IPC_LOG("Updating peer status with IP '{}' to online='{}'", aIp, aOnline);
    if (!ContainsPeer(aIp)) {
        return;
    }
    ContentPeer updated;
    {
        std::unique_lock lock(mMutexPeers);
        auto& entry = mPeers.at(aIp);
        entry.SetOnline(aOnline);
        updated = entry;
    }
    IPC_LOG("Peer status with IP '{}' updated successfully to online='{}'", aIp, aOnline);
    mContextHandler.OnPeerUpdate(updated);
}

void ManagerPeers::RefreshPeerStatus(const ContentPeer& aPeer) {
    AddOrUpdatePeer(aPeer);
    TestCandidate(aPeer.GetIp());
}

ContentPeer ManagerPeers::GetPeerSelf() const {
    std::shared_lock lock(mMutexPeerSelf);
    return mPeerSelf;
}

ContentPeer ManagerPeers::GetPeer(const std::string& aIp) const {
    auto self = GetPeerSelf();
    if (aIp == self.GetIp()) {
        return self;
    }
    std::shared_lock lock(mMutexPeers);
    const auto entry = mPeers.find(aIp);
    if (entry == mPeers.end()) {
        throw std::out_of_range("map::at:  key not found");
    }
    return entry->second;
}

bool ManagerPeers::ContainsPeer(const std::string& aIp) const {
    std::shared_lock lock(mMutexPeers);
    return mPeers.contains(aIp);
}

void ManagerPeers::SetName(const std::string& aName) {
    {
        std::unique_lock lock(mMutexPeerSelf);
        mPeerSelf.SetName(aName);
    }
    SendPeerSelf();
}

void ManagerPeers::SetOnline(bool aOnline) {
    {
        std::unique_lock lock(mMutexPeerSelf);
        mPeerSelf.SetOnline(aOnline);
    }
    SendPeerSelf();
}

void ManagerPeers::SendPeerSelf() {
    const auto self = GetPeerSelf();
    std::shared_lock lock(mMutexPeers);
    for (const auto& [ip, peer] : mPeers) {
        // A message of its own per peer: its address and finished flag belong to one conversation.
        Message message(new Messages::MessageDiscoverResponse(self));
        mManagerConnections.Send(ip, message);
    }
}

} // namespace IPC::Networking::Managers
