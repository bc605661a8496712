/*
 * Decides which connections may stay when descriptors run short. Admit checks the cap of the
 * address first, then the overall one, and either inserts the newcomer, if need be after erasing
 * another entry, or refuses it; closing what it returns is left to the caller. Touch refreshes the
 * time that tells idle from busy. The entries, the counts per address and mOthers change together
 * in Insert and Erase, which like the other private helpers run with mMutex held by Admit or
 * Remove.
 */
#include "ipc/networking/tcp/ConnectionRegistry.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::TCP {

// With 1024 descriptors, 128 are left to everything else, so the total is 896, the reserve 89 and
// the share of one address 112. With 70, only 6 would remain, so the total is raised to 16, with 8
// and 4. The comparison keeps the unsigned subtraction from wrapping.
ConnectionRegistry::Limits ConnectionRegistry::FromDescriptorLimit(std::uint64_t aDescriptors) {
    const auto others = std::max<std::uint64_t>(64, aDescriptors / 8);
    const auto total = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(aDescriptors > others ? aDescriptors - others : 0, 16, MaxTotal));
    return Limits{total, std::max<std::size_t>(8, total / 10), std::max<std::size_t>(4, total / 8)};
}

ConnectionRegistry::Limits ConnectionRegistry::ForThisProcess() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return FromDescriptorLimit(1024);
    }
    return FromDescriptorLimit(limit.rlim_cur);
}

ConnectionRegistry::ConnectionRegistry(Limits aLimits, Now aNow) : mLimits(aLimits), mNow(std::move(aNow)) {}

std::vector<std::shared_ptr<Clients::TCPClientRaw>>
ConnectionRegistry::Admit(const std::shared_ptr<Clients::TCPClientRaw>& aClient, const std::string& aAddress,
                          Kind aKind) {
    const auto now = mNow();
    std::vector<std::shared_ptr<Clients::TCPClientRaw>> victims;
    std::unique_lock lock(mMutex);
    const bool own = aKind == Kind::Own;
    if (!own) {
        const auto found = mPerAddress.find(aAddress);
        if (found != mPerAddress.end() && found->second >= mLimits.mPerAddress) {
            // The address holds all it may: one of its idle connections makes room, or the new one goes.
            const auto idle = OldestIdle(now, &aAddress);
            if (idle == mEntries.end()) {
                return Refuse(aClient, aAddress);
            }
            victims.push_back(Erase(idle));
            ++mCounts.mEvicted;
        }
    }
    // The subtraction is unsigned, so mReserve must not exceed mTotal; the limits from
    // FromDescriptorLimit keep to that. With 896 and 89, other hosts stop at 807 connections,
    // while own ones may bring the whole to 896.
    const bool full = mEntries.size() >= mLimits.mTotal || (!own && mOthers >= mLimits.mTotal - mLimits.mReserve);
    if (full && victims.empty()) {
        auto victim = OldestIdle(now, nullptr);
        if (victim == mEntries.end()) {
            std::size_t busiest = 0;
            victim = NewestOfBusiest(busiest);
            const auto mine = mPerAddress.find(aAddress);
            const auto count = own || mine == mPerAddress.end() ? 0 : mine->second;
            // The newcomer is itself of the busiest address: it is the newest of them.
            if (victim == mEntries.end() || (!own && count + 1 >= busiest)) {
                return Refuse(aClient, aAddress);
            }
        }
        victims.push_back(Erase(victim));
        ++mCounts.mEvicted;
    }
    Insert(aClient, aAddress, aKind, now);
    return victims;
}

void ConnectionRegistry::Touch(std::uint64_t aId) {
    std::unique_lock lock(mMutex);
    const auto found = mEntries.find(aId);
    if (found != mEntries.end()) {
        found->second.mActive = mNow();
    }
}

void ConnectionRegistry::Remove(std::uint64_t aId) {
    std::unique_lock lock(mMutex);
    const auto found = mEntries.find(aId);
    // A client that Admit evicted may still call this later; its id is then unknown, and nothing
    // is counted down twice.
    if (found != mEntries.end()) {
        Erase(found);
    }
}

ConnectionRegistry::Counts ConnectionRegistry::GetCounts() const {
    std::unique_lock lock(mMutex);
    auto counts = mCounts;
    for (const auto& [id, entry] : mEntries) {
        switch (entry.mKind) {
        case Kind::Incoming:
            ++counts.mIncoming;
            break;
        case Kind::Answer:
            ++counts.mAnswers;
            break;
        case Kind::Own:
            ++counts.mOwn;
            break;
        }
    }
    return counts;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::OldestIdle(Clock::time_point aNow,
                                                                     const std::string* aAddress) {
    auto oldest = mEntries.end();
    for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
        // Own entries are never picked. Admit reads aNow before it takes the lock, so an entry
        // touched in between gives a negative span, which counts as busy.
        if (entry->second.mKind == Kind::Own || (aAddress != nullptr && entry->second.mAddress != *aAddress) ||
            aNow - entry->second.mActive < IdleAfter) {
            continue;
        }
        if (oldest == mEntries.end() || entry->second.mActive < oldest->second.mActive) {
            oldest = entry;
        }
    }
    return oldest;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::NewestOfBusiest(std::size_t& aBusiest) {
    const std::string* busiest = nullptr;
    aBusiest = 0;
    for (const auto& [address, count] : mPerAddress) {
        if (count > aBusiest) {
            aBusiest = count;
            busiest = &address;
        }
    }
    if (busiest == nullptr) {
        return mEntries.end();
    }
    // Ids grow with time: the last entry of the address is its newest.
    for (auto entry = mEntries.rbegin(); entry != mEntries.rend(); ++entry) {
        if (entry->second.mKind != Kind::Own && entry->second.mAddress == *busiest) {
            // The base of a reverse iterator points one past its element, hence the step back.
            return std::prev(entry.base());
        }
    }
    return mEntries.end();
}

std::shared_ptr<Clients::TCPClientRaw> ConnectionRegistry::Erase(Entries::iterator aEntry) {
    // Taken before the erase, which destroys the weak pointer. It is null when the client is
    // already going, so the list Admit returns may hold a null.
    auto client = aEntry->second.mClient.lock();
    if (aEntry->second.mKind != Kind::Own) {
        --mOthers;
        const auto count = mPerAddress.find(aEntry->second.mAddress);
        if (count != mPerAddress.end() && --count->second == 0) {
            mPerAddress.erase(count);
        }
    }
    mEntries.erase(aEntry);
    return client;
}

void ConnectionRegistry::Insert(const std::shared_ptr<Clients::TCPClientRaw>& aClient, const std::string& aAddress,
                                Kind aKind, Clock::time_point aNow) {
    const auto id = mNextId++;
    mEntries.emplace(id, Entry{aAddress, aKind, aNow, aNow, aClient});
    if (aKind != Kind::Own) {
        ++mOthers;
        ++mPerAddress[aAddress];
    }
    // Runs with mMutex held, so Track must not call Touch or Remove in turn: the mutex is not
    // recursive. The entry is already in place, so the id is valid from here on.
    aClient->Track(weak_from_this(), id);
}

std::vector<std::shared_ptr<Clients::TCPClientRaw>>
ConnectionRegistry::Refuse(const std::shared_ptr<Clients::TCPClientRaw>& aClient, const std::string& aAddress) {
    ++mCounts.mRefused;
    // A host that keeps trying would otherwise write a line per attempt.
    const auto now = mNow();
    // If 50 refusals come within one second of a logged one, they are only counted, and the next
    // line written reports those 50.
    if (now - mLastLog >= std::chrono::seconds(1)) {
        IPC_LOG("A connection with '{}' was refused: too many connections ({} of {}, {} with that address); {} more "
                "refused before it",
                aAddress, mEntries.size(), mLimits.mTotal, mPerAddress.count(aAddress) ? mPerAddress[aAddress] : 0,
                mUnlogged);
        mLastLog = now;
        mUnlogged = 0;
    } else {
        ++mUnlogged;
    }
    return {aClient};
}

} // namespace IPC::Networking::TCP
