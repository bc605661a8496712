#include "ipc/networking/managers/ManagerPeers.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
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
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/utilities/ips/DNS.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;
using Messages::Contents::ContentPeer;

namespace {

using Clock = Peers::CandidateSchedule::Clock;

// How often the timer looks for candidates that have come due: well below the pace of tests, so that a burst
// of heard addresses is spread out evenly.
constexpr auto TestTick = std::chrono::milliseconds(250);
// With no candidate waiting the timer only looks for silent peers, whose limit is many of these long: a machine at
// rest wakes up once a second for it, not four times.
constexpr auto IdleTick = std::chrono::milliseconds(1000);

Peers::CandidateSchedule::Settings DefaultCandidateSettings(const Configuration& aConfiguration) {
    Peers::CandidateSchedule::Settings settings;
    settings.mRetestInterval = aConfiguration.GetPeersCheckInterval();
    return settings;
}

} // namespace

ManagerPeers::ManagerPeers(ManagerCore& aManagerCore, IContextHandler& aContextHandler,
                           const Configuration& aConfiguration, ManagerConnections& aManagerConnections,
                           Utilities::IPs::IPFinder& aIPFinder)
    : mManagerCore(aManagerCore), mContextHandler(aContextHandler), mManagerConnections(aManagerConnections),
      mIPFinder(aIPFinder),
      mPeerSelf(Utilities::IPs::DNS::GetInstance().GetHostName(), true),
      mCandidates(DefaultCandidateSettings(aConfiguration), Clock::now()),
      mTimer(aManagerCore, TestTick, [this] { Tick(); }, false) {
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
        // Asked for by hand, so asked; but not kept, so that nothing retests an address beyond the subnets.
        IPC_LOG("Asking the candidate with IP '{}' once: it is not kept as a candidate", aIp);
        TestCandidate(aIp);
        return;
    }
    IPC_LOG("Adding candidate with IP '{}'", aIp);
    Peers::CandidateSchedule::Added added;
    {
        std::unique_lock lock(mMutexCandidates);
        added = mCandidates.Add(aIp, Clock::now(), true);
    }
    if (added == Peers::CandidateSchedule::Added::Known) {
        return;
    }
    if (added == Peers::CandidateSchedule::Added::Full) {
        IPC_LOG("Asking the candidate with IP '{}' once: the candidates are too many to keep it", aIp);
    } else {
        IPC_LOG("Candidate with IP '{}' added successfully", aIp);
        CandidatesWaiting();
    }
    TestCandidate(aIp);
}

void ManagerPeers::AddHeardCandidate(std::uint32_t aIp) {
    const auto ip = asio::ip::address_v4(aIp).to_string();
    // Anyone can make this machine hear any address, as many as they like: lines about addresses that go no
    // further share one budget.
    if (!mIPFinder.IsInSubnet(ip)) {
        IPC_LOG_PEER("discovery", "Ignored the address '{}' that discovery heard: it is from another subnetwork", ip);
        return;
    }
    if (ContainsPeer(ip)) {
        HeardPeer(ip);
        return;
    }
    Peers::CandidateSchedule::Added added;
    {
        std::unique_lock lock(mMutexCandidates);
        added = mCandidates.Add(ip, Clock::now());
    }
    switch (added) {
    case Peers::CandidateSchedule::Added::Known:
        return;
    case Peers::CandidateSchedule::Added::Full:
        IPC_LOG_PEER("discovery", "Ignored the address '{}' that discovery heard: too many candidates wait", ip);
        return;
    case Peers::CandidateSchedule::Added::New:
        IPC_LOG_PEER(ip, "Candidate with IP '{}' added successfully", ip);
        break;
    }
    CandidatesWaiting();
    TestDueCandidates();
}

void ManagerPeers::CandidatesWaiting() {
    // Their tests are due within a tick, not within the slower pace of a table at rest.
    mTimer.SetInterval(TestTick);
    mTimer.Hasten(TestTick);
}

void ManagerPeers::Tick() {
    TestDueCandidates();
    ProbeSilentPeers();
    bool waiting = false;
    {
        std::shared_lock lock(mMutexCandidates);
        waiting = mCandidates.Size() > 0;
    }
    mTimer.SetInterval(waiting ? TestTick : IdleTick);
}

void ManagerPeers::TestCandidate(const std::string& aIp) {
    Message request(new Messages::MessageDiscoverRequest());
    mManagerConnections.Send(aIp, request, [this, aIp](TCP::Clients::Undelivered) { UpdatePeerStatus(aIp, false); });
}

void ManagerPeers::CheckCandidates() {
    {
        std::unique_lock lock(mMutexCandidates);
        mCandidates.MakeAllDue(Clock::now());
    }
    TestDueCandidates();
}

void ManagerPeers::TestDueCandidates() {
    Peers::CandidateSchedule::Due due;
    {
        std::unique_lock lock(mMutexCandidates);
        due = mCandidates.TakeDue(Clock::now());
    }
    for (const auto& ip : due.mForgotten) {
        IPC_LOG_PEER(ip, "Forgot the candidate with IP '{}': it never answered", ip);
    }
    for (const auto& ip : due.mTest) {
        TestCandidate(ip);
    }
}

std::vector<std::string> ManagerPeers::GetCandidates() const {
    std::shared_lock lock(mMutexCandidates);
    return mCandidates.GetAddresses();
}

void ManagerPeers::SetCandidateSettings(const CandidateSettings& aSettings) {
    std::unique_lock lock(mMutexCandidates);
    mCandidates = Peers::CandidateSchedule(aSettings, Clock::now());
}

void ManagerPeers::AddOrUpdatePeer(const ContentPeer& aPeer) {
    if (ContainsPeer(aPeer.GetIp())) {
        UpdatePeer(aPeer);
    } else {
        AddPeer(aPeer);
    }
    SpokeWith(aPeer.GetIp());
    // A description from the address answers its test, whether or not it was a peer already.
    std::unique_lock lock(mMutexCandidates);
    mCandidates.Remove(aPeer.GetIp());
}

void ManagerPeers::AddPeer(const ContentPeer& aPeer) {
    const auto& ip = aPeer.GetIp();
    IPC_LOG_PEER(ip, "Adding peer with IP '{}'", ip);
    {
        std::unique_lock lock(mMutexPeers);
        if (!mPeers.emplace(ip, aPeer).second) {
            return;
        }
    }
    IPC_LOG_PEER(ip, "Peer with IP '{}' added successfully", ip);
    {
        std::unique_lock lock(mMutexCandidates);
        mCandidates.Remove(ip);
    }
    mContextHandler.OnPeerAdd(WithIdentity(aPeer));
}

void ManagerPeers::UpdatePeer(const ContentPeer& aPeer) {
    const auto& ip = aPeer.GetIp();
    IPC_LOG_PEER(ip, "Updating peer with IP '{}'", ip);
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
    IPC_LOG_PEER(ip, "Peer with IP '{}' updated successfully", ip);
    mContextHandler.OnPeerUpdate(WithIdentity(updated));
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
    mContextHandler.OnPeerUpdate(WithIdentity(updated));
}

void ManagerPeers::RefreshPeerStatus(const ContentPeer& aPeer) {
    AddOrUpdatePeer(aPeer);
    TestCandidate(aPeer.GetIp());
}

ContentPeer ManagerPeers::GetPeerSelf() const {
    ContentPeer self;
    {
        std::shared_lock lock(mMutexPeerSelf);
        self = mPeerSelf;
    }
    // This machine's own key; its addresses are those of its interfaces, not a peer's.
    const auto fingerprint = mManagerCore.GetManagerSecurity().GetFingerprint();
    self.SetFingerprint(fingerprint.empty() ? std::nullopt : std::optional<std::string>(fingerprint));
    self.SetAddresses({self.GetIp()});
    return self;
}

ContentPeer ManagerPeers::GetPeer(const std::string& aIp) const {
    auto peer = FindPeer(aIp);
    if (!peer) {
        throw std::out_of_range("map::at:  key not found");
    }
    return std::move(*peer);
}

std::optional<ContentPeer> ManagerPeers::FindPeer(const std::string& aIp) const {
    auto self = GetPeerSelf();
    if (aIp == self.GetIp()) {
        return self;
    }
    std::optional<ContentPeer> found;
    {
        std::shared_lock lock(mMutexPeers);
        const auto entry = mPeers.find(aIp);
        if (entry == mPeers.end()) {
            return std::nullopt;
        }
        found = entry->second;
    }
    return WithIdentity(std::move(*found));
}

ContentPeer ManagerPeers::WithIdentity(ContentPeer aPeer) const {
    const auto& ip = aPeer.GetIp();
    auto security = mManagerCore.GetManagerSecurity().GetPeerSecurity(ip);
    std::vector<std::string> addresses{ip};
    if (security.mEncrypted) {
        aPeer.SetFingerprint(security.mFingerprint);
        std::ranges::copy_if(security.mAddresses, std::back_inserter(addresses),
                             [&](const std::string& aAddress) { return aAddress != ip; });
    } else {
        aPeer.SetFingerprint(std::nullopt);
    }
    aPeer.SetAddresses(std::move(addresses));
    return aPeer;
}

ContentPeer ManagerPeers::GetPeerOrAddress(const std::string& aIp) const {
    if (auto peer = FindPeer(aIp)) {
        return std::move(*peer);
    }
    ContentPeer unknown;
    unknown.SetIp(aIp);
    unknown.SetOs(Utilities::Platform::OS::UNKNOWN);
    return unknown;
}

bool ManagerPeers::ContainsPeer(const std::string& aIp) const {
    std::shared_lock lock(mMutexPeers);
    return mPeers.contains(aIp);
}

bool ManagerPeers::IsOnlinePeer(const std::string& aIp) const {
    std::shared_lock lock(mMutexPeers);
    const auto entry = mPeers.find(aIp);
    return entry != mPeers.end() && entry->second.GetOnline();
}

bool ManagerPeers::IsSameDevice(const std::string& aFirst, const std::string& aSecond) const {
    return mManagerCore.GetManagerSecurity().IsSameDevice(aFirst, aSecond);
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

void ManagerPeers::HeardPeer(const std::string& aIp) {
    const auto now = Clock::now();
    bool quiet = false;
    bool recheck = true;
    {
        std::lock_guard lock(mMutexLiveness);
        const auto [heard, added] = mHeard.try_emplace(aIp, now);
        quiet = !added && now - heard->second > QuietSpell;
        heard->second = now;
        mLastSign[aIp] = now;
        const auto retested = mRetested.find(aIp);
        recheck = retested == mRetested.end() || now - retested->second >= OfflineRecheck;
    }
    if (quiet) {
        Retest(aIp);
        return;
    }
    // Offline here but heard: it may have come back (a restart, say) without telling this machine.
    if (recheck && ContainsPeer(aIp) && !IsOnlinePeer(aIp)) {
        Retest(aIp);
    }
}

void ManagerPeers::AskedByPeer(const std::string& aIp) {
    // A peer that asks has just (re)started, and it listens. Known peers are not tested again by the candidates'
    // schedule, so one is asked here. Any other asker is tested now, as a heard address is, within the
    // schedule's bounds and pace: a candidate whose tests failed while it was still starting need not wait for
    // its backoff, which on a busy machine can grow past half a minute, and an asker not heard yet is known as
    // soon as it knows this machine, so that the text it may send next is not refused.
    if (ContainsPeer(aIp)) {
        SpokeWith(aIp);
        Retest(aIp);
        return;
    }
    bool candidate = false;
    {
        std::unique_lock lock(mMutexCandidates);
        candidate = mCandidates.Contains(aIp);
        if (candidate) {
            mCandidates.TestBy(aIp, Clock::now());
        }
    }
    if (candidate) {
        TestDueCandidates();
        return;
    }
    std::error_code invalid;
    const auto address = asio::ip::make_address_v4(aIp, invalid);
    if (!invalid) {
        AddHeardCandidate(address.to_uint());
    }
}

void ManagerPeers::SpokeWith(const std::string& aIp) {
    // Only peers of the table: any host can open a connection, and none of this may grow with them.
    if (!ContainsPeer(aIp)) {
        return;
    }
    std::lock_guard lock(mMutexLiveness);
    mLastSign[aIp] = Clock::now();
}

void ManagerPeers::ProbeSilentPeers() {
    std::vector<std::string> online;
    {
        std::shared_lock lock(mMutexPeers);
        for (const auto& [ip, peer] : mPeers) {
            if (peer.GetOnline()) {
                online.push_back(ip);
            }
        }
    }
    const auto now = Clock::now();
    std::vector<std::string> silent;
    {
        std::lock_guard lock(mMutexLiveness);
        for (const auto& ip : online) {
            // A peer with no sign recorded yet counts from now.
            const auto sign = mLastSign.try_emplace(ip, now).first->second;
            if (now - sign < SilenceLimit) {
                continue;
            }
            const auto [probed, added] = mProbed.try_emplace(ip, now);
            if (!added && now - probed->second < SilenceLimit) {
                continue;
            }
            probed->second = now;
            silent.push_back(ip);
        }
    }
    for (const auto& ip : silent) {
        IPC_LOG_PEER(ip, "Asking the peer with IP '{}' for its description: it has been silent", ip);
        Message request(new Messages::MessageDiscoverRequest());
        // A peer that answers the request with an error is there all the same.
        mManagerConnections.Send(ip, request, [this, ip](TCP::Clients::Undelivered aHow) {
            if (aHow == TCP::Clients::Undelivered::Unreachable) {
                Unreachable(ip);
            }
        });
    }
}

void ManagerPeers::Retest(const std::string& aIp) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> later;
    {
        std::lock_guard lock(mMutexLiveness);
        const auto [retested, added] = mRetested.try_emplace(aIp, now);
        if (!added) {
            if (now - retested->second < RetestGap) {
                later = retested->second + RetestGap;
            } else {
                retested->second = now;
            }
        }
    }
    if (later) {
        // Too soon after the last one (a peer that restarted within the gap, say): the test waits for the gap's end
        // on the candidates' schedule instead of being dropped, and no later: a peer that was unreachable for a
        // while may be a candidate already, with a retest far off.
        {
            std::unique_lock lock(mMutexCandidates);
            mCandidates.TestBy(aIp, *later);
        }
        CandidatesWaiting();
        return;
    }
    IPC_LOG_PEER(aIp, "Asking the peer with IP '{}' for its description again", aIp);
    TestCandidate(aIp);
}

void ManagerPeers::Unreachable(const std::string& aIp) {
    const auto peer = FindPeer(aIp);
    if (!peer || aIp == GetPeerSelf().GetIp()) {
        return;
    }
    if (peer->GetOnline()) {
        UpdatePeerStatus(aIp, false);
    }
    {
        std::unique_lock lock(mMutexCandidates);
        mCandidates.Add(aIp, Clock::now());
    }
    CandidatesWaiting();
}

void ManagerPeers::SendOffline(std::chrono::milliseconds aWait) {
    auto self = GetPeerSelf();
    self.SetOnline(false);
    struct Pending {
        std::mutex mMutex;
        std::condition_variable mDone;
        std::size_t mCount = 0;
    };
    auto pending = std::make_shared<Pending>();
    {
        std::shared_lock lock(mMutexPeers);
        for (const auto& [ip, peer] : mPeers) {
            if (!peer.GetOnline()) {
                continue;
            }
            {
                std::lock_guard count(pending->mMutex);
                ++pending->mCount;
            }
            // Released when the conversation ends, whichever way it ends.
            std::shared_ptr<void> token(nullptr, [pending](void*) {
                std::lock_guard count(pending->mMutex);
                --pending->mCount;
                pending->mDone.notify_all();
            });
            Message message(new Messages::MessageDiscoverResponse(self));
            mManagerConnections.Send(ip, message, [token](TCP::Clients::Undelivered) {});
        }
    }
    std::unique_lock lock(pending->mMutex);
    pending->mDone.wait_for(lock, aWait, [&] { return pending->mCount == 0; });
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
