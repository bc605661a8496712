#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IPC::Networking::TCP {

namespace Clients {
class TCPClientRaw;
} // namespace Clients

// Every open connection of the engine, so that no host can take all of them: a cap on all connections below
// the descriptor limit, a part of it that only this machine's own conversations may use (the listener and the
// files need descriptors too: the cap leaves room for them), and a cap per address on what other hosts make
// this machine hold (the connections they open, and the answers to their requests).
//
// When a cap is reached, the connection that goes is the one idle longest (no whole packet in IdleAfter), or
// else the newest of the address that holds the most; so an honest peer, whose conversations are short and
// busy, keeps being served while a host that holds connections open loses them. Thread-safe.
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t mTotal;
        std::size_t mReserve;
        std::size_t mPerAddress;
    };

    enum class Kind : std::uint8_t {
        // Opened by another host.
        Incoming,
        // Opened here to answer another host's request.
        Answer,
        // Opened here for this machine's own conversation.
        Own,
    };

    struct Counts {
        std::size_t mIncoming = 0;
        std::size_t mAnswers = 0;
        std::size_t mOwn = 0;
        std::size_t mRefused = 0;
        std::size_t mEvicted = 0;
    };

    static constexpr std::size_t MaxTotal = 4096;
    static constexpr std::chrono::milliseconds IdleAfter{1000};

    // The limits for a soft descriptor limit of aDescriptors: an eighth of it (at least 64) left to everything
    // else, a tenth of the rest for this machine's own conversations, an eighth of the rest per address.
    static Limits FromDescriptorLimit(std::uint64_t aDescriptors);
    // The limits for this process's own descriptor limit.
    static Limits ForThisProcess();

    using Now = std::function<Clock::time_point()>;

    // Always owned through a std::shared_ptr: the connections it registers hold it weakly. aNow is read for
    // every admission and packet (the steady clock unless a test drives the time itself).
    explicit ConnectionRegistry(Limits aLimits, Now aNow = &Clock::now);

    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Registers aClient, a connection of aKind with aAddress, and returns the connections that must be closed
    // to make room for it: aClient itself when it must not stay (it is then not registered), or another one.
    // The registry closes nothing itself; a registered client removes itself when it goes.
    std::vector<std::shared_ptr<Clients::TCPClientRaw>> Admit(const std::shared_ptr<Clients::TCPClientRaw>& aClient,
                                                              const std::string& aAddress, Kind aKind);

    // A whole packet went in or out on the connection aId.
    void Touch(std::uint64_t aId);
    void Remove(std::uint64_t aId);

    const Limits& GetLimits() const { return mLimits; }
    Counts GetCounts() const;

private:
    struct Entry {
        std::string mAddress;
        Kind mKind;
        Clock::time_point mCreated;
        Clock::time_point mActive;
        std::weak_ptr<Clients::TCPClientRaw> mClient;
    };
    using Entries = std::map<std::uint64_t, Entry>;

    // The entry of another host's connection (of aAddress when given) idle longest, if idle at all.
    Entries::iterator OldestIdle(Clock::time_point aNow, const std::string* aAddress);
    // The newest entry of another host's connection from the address that holds the most of them.
    Entries::iterator NewestOfBusiest(std::size_t& aBusiest);
    // Takes the entry out; its client, if it is still there, is returned for closing.
    std::shared_ptr<Clients::TCPClientRaw> Erase(Entries::iterator aEntry);
    void Insert(const std::shared_ptr<Clients::TCPClientRaw>& aClient, const std::string& aAddress, Kind aKind,
                Clock::time_point aNow);
    std::vector<std::shared_ptr<Clients::TCPClientRaw>> Refuse(const std::shared_ptr<Clients::TCPClientRaw>& aClient,
                                                               const std::string& aAddress);

    const Limits mLimits;
    const Now mNow;
    mutable std::mutex mMutex;
    Entries mEntries;
    // Connections of other hosts (incoming and answers) per address.
    std::map<std::string, std::size_t> mPerAddress;
    std::size_t mOthers = 0;
    std::uint64_t mNextId = 1;
    Counts mCounts;
    Clock::time_point mLastLog{};
    std::size_t mUnlogged = 0;
};

} // namespace IPC::Networking::TCP
