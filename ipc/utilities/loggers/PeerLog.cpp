/*
 * Keeps text and lines caused by other machines within bounds. PeerText walks the input one UTF-8
 * sequence at a time, copying plain characters and escaping the rest until the limit is reached.
 * LogBudget holds a token bucket per source in a list ordered by last use, with a map for lookup,
 * both guarded by mMutex. PeerLogAllows asks one shared budget, writes the notes about dropped
 * lines and tells the caller whether to go on.
 */
#include "ipc/utilities/loggers/PeerLog.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace IPC::Utilities {

namespace {

// The length of the well-formed UTF-8 sequence at the start of aText and its code point, or 0 when it is not
// one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t DecodeUtf8(std::string_view aText, char32_t& aCodePoint) {
    // Reads as unsigned, since char may be signed and bytes from 0x80 up would compare as
    // negative. aText must not be empty, which PeerText's loop condition ensures.
    const auto byte = [&aText](std::size_t aIndex) { return static_cast<std::uint8_t>(aText[aIndex]); };
    const auto lead = byte(0);
    std::size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        aCodePoint = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could start only overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        aCodePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        aCodePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        aCodePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (aText.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        aCodePoint = (aCodePoint << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the
    // lowest value 0x800 for three bytes, and is refused.
    if (aCodePoint < lowest || aCodePoint > 0x10FFFF || (aCodePoint >= 0xD800 && aCodePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Characters that end or rearrange a line in some viewer although they are printable text elsewhere.
bool IsHidden(char32_t aCodePoint) {
    return aCodePoint < 0x20 || aCodePoint == 0x7F || (aCodePoint >= 0x80 && aCodePoint <= 0x9F) ||
           aCodePoint == 0x2028 || aCodePoint == 0x2029 || (aCodePoint >= 0x202A && aCodePoint <= 0x202E) ||
           (aCodePoint >= 0x2066 && aCodePoint <= 0x2069);
}

void AppendEscaped(std::string& aOut, char32_t aCodePoint) {
    switch (aCodePoint) {
    case '\n':
        aOut += "\\n";
        return;
    case '\r':
        aOut += "\\r";
        return;
    case '\t':
        aOut += "\\t";
        return;
    default:
        break;
    }
    if (aCodePoint < 0x80) {
        aOut += fmt::format("\\x{:02x}", static_cast<unsigned>(aCodePoint));
    } else {
        aOut += fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(aCodePoint));
    }
}

} // namespace

std::string PeerText(std::string_view aText, std::size_t aLimit) {
    std::string out;
    out.reserve(std::min(aText.size(), aLimit) + 16);
    std::size_t index = 0;
    // The limit counts escaped output and is tested before a character is added, so the last one
    // may overshoot: at 255 of 256 bytes, an eight-byte escape still goes in whole and gives 263.
    while (index < aText.size() && out.size() < aLimit) {
        char32_t codePoint = 0;
        const auto length = DecodeUtf8(aText.substr(index), codePoint);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(aText[index]));
            // Skips just the one bad byte, so decoding can pick up again at the next one.
            ++index;
            continue;
        }
        // Doubling the backslash keeps a typed "\n" distinguishable from an escaped line feed.
        if (codePoint == '\\') {
            out += "\\\\";
        } else if (IsHidden(codePoint)) {
            AppendEscaped(out, codePoint);
        } else {
            out.append(aText.substr(index, length));
        }
        index += length;
    }
    if (index < aText.size()) {
        out += fmt::format("...[{} more bytes]", aText.size() - index);
    }
    return out;
}

LogBudget::LogBudget() : LogBudget(Settings{}) {}

LogBudget::LogBudget(const Settings& aSettings) : mSettings(aSettings) {}

LogBudget::Verdict LogBudget::Take(std::string_view aSource, Clock::time_point aNow) {
    std::lock_guard lock(mMutex);
    auto found = mIndex.find(aSource);
    if (found == mIndex.end()) {
        // Runs before the insertion, so that room is made for the new source and the new entry
        // cannot be the one evicted.
        Forget(aNow);
        mSources.push_front(
            Source{std::string(aSource), Limits::TokenBucket(mSettings.mBurst, mSettings.mPerLine, aNow)});
        // The key views the name inside the list node, which never moves.
        found = mIndex.emplace(mSources.front().mName, mSources.begin()).first;
    } else if (found->second != mSources.begin()) {
        // Splicing relinks the node without moving it, so the iterator and the name view in mIndex
        // stay valid.
        mSources.splice(mSources.begin(), mSources, found->second);
    }
    auto& source = *found->second;
    Verdict verdict;
    if (!source.mBucket.Take(aNow)) {
        // With a burst of 20, the 21st line at the same instant is refused and sets mFirstDropped;
        // later refusals just count. The next line that gets a token carries that count and resets
        // it.
        verdict.mFirstDropped = source.mDropped == 0;
        ++source.mDropped;
        return verdict;
    }
    verdict.mWrite = true;
    verdict.mDropped = source.mDropped;
    source.mDropped = 0;
    return verdict;
}

std::size_t LogBudget::GetSourceCount() const {
    std::lock_guard lock(mMutex);
    return mSources.size();
}

void LogBudget::Forget(Clock::time_point aNow) {
    // The least recently heard are at the back; a whole budget with nothing to report is a fresh one.
    while (!mSources.empty()) {
        auto& oldest = mSources.back();
        // A source with unreported drops is not idle, so its count survives until it is reported
        // or the source limit forces it out.
        const bool idle = oldest.mDropped == 0 && oldest.mBucket.IsFull(aNow);
        if (!idle && mSources.size() < mSettings.mMaxSources) {
            return;
        }
        // The index entry goes first, because its key views the name that pop_back destroys.
        mIndex.erase(oldest.mName);
        mSources.pop_back();
    }
}

bool PeerLogAllows(std::string_view aSource) {
    static LogBudget budget;
    const auto verdict = budget.Take(aSource, LogBudget::Clock::now());
    if (verdict.mFirstDropped) {
        // Goes through IPC_LOG rather than IPC_LOG_PEER, so the note neither costs a token nor
        // calls back into this function.
        IPC_LOG("Further lines caused by '{}' are dropped for a while", PeerText(aSource));
    } else if (verdict.mDropped > 0) {
        IPC_LOG("{} lines caused by '{}' were dropped", verdict.mDropped, PeerText(aSource));
    }
    return verdict.mWrite;
}

} // namespace IPC::Utilities
