#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/utilities/limits/TokenBucket.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

// What another machine can make this one write to its log: text it chose goes through PeerText, and the lines
// it causes through a budget per source, so that no peer can forge lines or grow the log without bound.
namespace IPC::Utilities {

// The most a peer's text adds to one line, escaped, before it is cut.
inline constexpr std::size_t PeerTextLimit = 256;

// Text that came from another machine, fit for one log line: control characters, line and paragraph
// separators, bidirectional overrides and bytes that are not UTF-8 are written as escapes (a backslash is
// doubled), and the text is cut to about aLimit bytes with a note of how much was left out.
std::string PeerText(std::string_view aText, std::size_t aLimit = PeerTextLimit);

// How many lines each source (a peer's address) may add to the log: a burst, then one line per interval.
// Sources whose budget is whole again are forgotten; beyond mMaxSources the longest unheard goes first.
class LogBudget {
public:
    using Clock = Limits::TokenBucket::Clock;

    struct Settings {
        double mBurst = 20;
        Clock::duration mPerLine = std::chrono::seconds(6);
        std::size_t mMaxSources = 4096;
    };

    // The answer for one line.
    struct Verdict {
        bool mWrite = false;
        // The first line refused after written ones: worth a note that lines are being dropped.
        bool mFirstDropped = false;
        // Lines dropped since the last one written, reported with this one.
        std::size_t mDropped = 0;
    };

    LogBudget();
    explicit LogBudget(const Settings& aSettings);

    Verdict Take(std::string_view aSource, Clock::time_point aNow);

    std::size_t GetSourceCount() const;

private:
    struct Source {
        std::string mName;
        Limits::TokenBucket mBucket;
        std::size_t mDropped = 0;
    };
    using Sources = std::list<Source>;

    void Forget(Clock::time_point aNow);

    Settings mSettings;
    mutable std::mutex mMutex;
    // Most recently heard first.
    Sources mSources;
    std::unordered_map<std::string_view, Sources::iterator> mIndex;
};

// The process-wide budget for lines that peers cause. Writes the notes about dropped lines itself, and
// answers whether the caller's line may be written.
bool PeerLogAllows(std::string_view aSource);

} // namespace IPC::Utilities

// A log statement caused by another machine, aSource naming it (its address): written only while that
// source's budget lasts. Text the peer chose goes in through IPC::Utilities::PeerText.
#define IPC_LOG_PEER(aSource, ...)                                                                                     \
    do {                                                                                                               \
        if (::IPC::Utilities::PeerLogAllows(aSource)) {                                                                \
            IPC_LOG(__VA_ARGS__);                                                                                      \
        }                                                                                                              \
    } while (false)
