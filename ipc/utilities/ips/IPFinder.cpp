#include "ipc/utilities/ips/IPFinder.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <asio/ip/address_v4.hpp>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/times/Timer.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Utilities::IPs {

// The one interface poll of the process. Every live IPFinder is refreshed by
// it, so a second finder neither starts a second poll nor misses the
// refreshes; the poll runs on the context of the finder that started it and
// moves to another finder's context when that one goes.
class Watch {
public:
    static Watch& Get() {
        static Watch watch;
        return watch;
    }

    void Add(IPFinder& aFinder) {
        {
            std::lock_guard lock(mMutexFinders);
            mFinders.push_back(&aFinder);
        }
        try {
            std::lock_guard lock(mMutexTimer);
            if (mTimer) {
                aFinder.OnNICChanges();
                return;
            }
            // The first tick runs here, inside the constructor, and fills the lists.
            mTimer = std::make_unique<Times::Timer>(
                aFinder.mContext, std::chrono::milliseconds(IPFinder::PollInterval), [this] { Tick(); }, true);
            mHost = &aFinder;
            mTimer->Start(false);
        } catch (...) {
            // The finder's constructor fails, so its destructor never comes.
            Forget(aFinder);
            throw;
        }
    }

    void Remove(IPFinder& aFinder) {
        Forget(aFinder);
        std::unique_ptr<Times::Timer> stopped;
        {
            std::lock_guard lock(mMutexTimer);
            if (mHost != &aFinder) {
                return;
            }
            stopped = std::move(mTimer);
            mHost = nullptr;
            IPFinder* next = nullptr;
            {
                std::lock_guard finders(mMutexFinders);
                if (!mFinders.empty()) {
                    next = mFinders.front();
                }
            }
            if (next != nullptr) {
                mTimer = std::make_unique<Times::Timer>(
                    next->mContext, std::chrono::milliseconds(IPFinder::PollInterval), [this] { Tick(); }, false);
                mHost = next;
                mTimer->Start(false);
            }
        }
        // Outside the locks: destroying the timer waits for a tick in progress,
        // and a tick takes the finders' lock.
        stopped->Cancel();
        stopped.reset();
    }

private:
    void Forget(IPFinder& aFinder) {
        std::lock_guard lock(mMutexFinders);
        mFinders.erase(std::remove(mFinders.begin(), mFinders.end(), &aFinder), mFinders.end());
    }

    // A failure to list the interfaces leaves the tick before the timer re-arms,
    // which ends the poll.
    void Tick() {
        const auto nics = IPFinder::GetNICs();
        std::lock_guard lock(mMutexFinders);
        for (auto* finder : mFinders) {
            finder->Apply(nics);
        }
    }

    std::mutex mMutexTimer;
    std::unique_ptr<Times::Timer> mTimer;
    IPFinder* mHost = nullptr;
    std::mutex mMutexFinders;
    std::vector<IPFinder*> mFinders;
};

IPFinder::IPFinder(Wrappers::IOContext& aContext) : mContext(aContext) {
    Watch::Get().Add(*this);
}

IPFinder::~IPFinder() {
    Watch::Get().Remove(*this);
}

std::vector<NIC> IPFinder::GetNICs() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        throw Exception("Failed finding NICs!");
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    return GetNICs(list);
}

std::vector<NIC> IPFinder::GetNICs(const ifaddrs* aList) {
    std::vector<NIC> nics;
    for (auto* entry = aList; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
        in_addr mask{};
        mask.s_addr = entry->ifa_netmask != nullptr
                          ? reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr
                          : htonl(0xFFFFFFFF);
        char maskText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &mask, maskText, sizeof(maskText));
        nics.push_back(NIC{text, maskText, entry->ifa_name != nullptr ? entry->ifa_name : ""});
    }
    return nics;
}

std::uint32_t IPFinder::GetBroadcast(std::string_view aIp, std::string_view aMask) {
    const auto ip = asio::ip::make_address_v4(std::string(aIp)).to_uint();
    const auto mask = asio::ip::make_address_v4(std::string(aMask)).to_uint();
    return ip | ~mask;
}

void IPFinder::OnNICChanges() {
    Apply(GetNICs());
}

void IPFinder::Apply(std::vector<NIC> aNICs) {
    {
        std::unique_lock lock(mMutexNICs);
        mNICs = std::move(aNICs);
    }
    std::vector<std::uint32_t> broadcasts;
    {
        std::shared_lock lock(mMutexNICs);
        broadcasts.reserve(mNICs.size() + 1);
        for (const auto& nic : mNICs) {
            broadcasts.push_back(GetBroadcast(nic.mIp, nic.mMask));
        }
    }
    {
        std::unique_lock lock(mMutexBroadcasts);
        // The limited broadcast goes in with the rest, so no reader sees the
        // list without it.
        broadcasts.push_back(BroadcastLimited);
        mBroadcasts = std::move(broadcasts);
    }
    IPC_LOG("NICs changed");
}

std::vector<std::uint32_t> IPFinder::GetBroadcasts() const {
    std::shared_lock lock(mMutexBroadcasts);
    return mBroadcasts;
}

bool IPFinder::IsOwnAddress(std::string_view aIp) const {
    std::shared_lock lock(mMutexNICs);
    return std::any_of(mNICs.begin(), mNICs.end(), [aIp](const NIC& aNIC) { return aNIC.mIp == aIp; });
}

bool IPFinder::IsInSubnet(std::string_view aIp) const {
    // Parsed first, so a malformed address throws even with no interfaces.
    const auto ip = asio::ip::make_address_v4(std::string(aIp)).to_uint();
    std::shared_lock lock(mMutexNICs);
    return std::any_of(mNICs.begin(), mNICs.end(), [ip](const NIC& aNIC) {
        const auto mask = asio::ip::make_address_v4(aNIC.mMask).to_uint();
        return (ip | ~mask) == GetBroadcast(aNIC.mIp, aNIC.mMask);
    });
}

} // namespace IPC::Utilities::IPs
