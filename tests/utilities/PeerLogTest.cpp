#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/utilities/limits/TokenBucket.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Utilities::LogBudget;
using IPC::Utilities::PeerText;

TEST(PeerText, ControlsSeparatorsAndBadBytesBecomeVisibleEscapes) {
    struct Case {
        std::string mText;
        std::string mLogged;
    };
    const std::vector<Case> cases{
        {"plain text", "plain text"},
        {"kitchen ☕ ünïcödé", "kitchen ☕ ünïcödé"},
        // A forged line would start after the line feed.
        {"oops\nPID: 1 TID: 2 ../ipc/x.cpp(1:1): forged", "oops\\nPID: 1 TID: 2 ../ipc/x.cpp(1:1): forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        // A backslash of the text is doubled, so that no escape can be faked.
        {"C:\\n", "C:\\\\n"},
        // C1 controls, line and paragraph separators, bidirectional overrides.
        {"\xc2\x85next\xe2\x80\xa8line\xe2\x80\xa9", "\\u{0085}next\\u{2028}line\\u{2029}"},
        {"abc\xe2\x80\xaetxt.exe", "abc\\u{202e}txt.exe"},
        // Not UTF-8: stray continuation, overlong slash, surrogate, a sequence cut short.
        {"\x80\xc0\xaf\xed\xa0\x80\xe2\x82", "\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"},
    };
    for (const auto& [text, logged] : cases) {
        EXPECT_EQ(PeerText(text), logged) << text;
    }
}

TEST(PeerText, LongTextIsCutWithTheCountOfWhatWasLeftOut) {
    const std::string huge(4 << 20, 'x');
    const auto logged = PeerText(huge);
    EXPECT_LE(logged.size(), IPC::Utilities::PeerTextLimit + 32);
    EXPECT_EQ(logged, std::string(IPC::Utilities::PeerTextLimit, 'x') + "...[" +
                          std::to_string(huge.size() - IPC::Utilities::PeerTextLimit) + " more bytes]");

    // Escapes count towards the limit, and a character is never cut in two.
    const auto escaped = PeerText(std::string(1000, '\n'), 10);
    EXPECT_EQ(escaped, "\\n\\n\\n\\n\\n...[995 more bytes]");
    const auto wide = PeerText("ééééé", 3);
    EXPECT_EQ(wide, "éé...[6 more bytes]");
    EXPECT_EQ(PeerText(std::string(10, 'y'), 10), std::string(10, 'y'));
}

TEST(LogBudget, ASourceGetsABurstThenOneLinePerIntervalAndTheDropsAreCounted) {
    const auto start = LogBudget::Clock::time_point{} + 1h;
    LogBudget budget(LogBudget::Settings{.mBurst = 3, .mPerLine = 10s, .mMaxSources = 16});
    std::vector<bool> written;
    std::optional<std::size_t> firstDropped;
    for (int i = 0; i < 10; ++i) {
        const auto verdict = budget.Take("10.0.0.5", start);
        written.push_back(verdict.mWrite);
        if (verdict.mFirstDropped) {
            EXPECT_FALSE(firstDropped) << "noted twice";
            firstDropped = i;
        }
    }
    EXPECT_EQ(written, (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
    EXPECT_EQ(firstDropped, 3U);

    // Another source has a budget of its own.
    EXPECT_TRUE(budget.Take("10.0.0.6", start).mWrite);

    // Nothing more until a line's worth of time has passed; then one line, which reports the drops.
    EXPECT_FALSE(budget.Take("10.0.0.5", start + 9s).mWrite);
    const auto next = budget.Take("10.0.0.5", start + 10s);
    EXPECT_TRUE(next.mWrite);
    EXPECT_EQ(next.mDropped, 8U);
    EXPECT_FALSE(budget.Take("10.0.0.5", start + 11s).mWrite);

    // Over a long time the source gets no more than its rate.
    std::size_t lines = 0;
    for (int second = 12; second < 12 + 3600; ++second) {
        lines += budget.Take("10.0.0.5", start + std::chrono::seconds(second)).mWrite ? 1 : 0;
    }
    EXPECT_LE(lines, 361U);
    EXPECT_GE(lines, 359U);
}

TEST(LogBudget, SourcesAreBoundedAndIdleOnesForgotten) {
    const auto start = LogBudget::Clock::time_point{} + 1h;
    LogBudget budget(LogBudget::Settings{.mBurst = 2, .mPerLine = 1s, .mMaxSources = 8});
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(budget.Take("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), start).mWrite);
        EXPECT_LE(budget.GetSourceCount(), 8U);
    }
    // Their budgets are whole again a little later: a newcomer clears them out.
    EXPECT_TRUE(budget.Take("10.1.0.1", start + 5s).mWrite);
    EXPECT_EQ(budget.GetSourceCount(), 1U);
}

TEST(TokenBucket, RefillsAtItsRateUpToItsCapacity) {
    using IPC::Utilities::Limits::TokenBucket;
    const auto start = TokenBucket::Clock::time_point{} + 1h;
    TokenBucket bucket(2, 100ms, start);
    EXPECT_TRUE(bucket.Take(start));
    EXPECT_TRUE(bucket.Take(start));
    EXPECT_FALSE(bucket.Take(start));
    EXPECT_EQ(bucket.NextToken(start), start + 100ms);
    EXPECT_TRUE(bucket.Take(start + 100ms));
    // A clock read a little behind the last one changes nothing.
    EXPECT_FALSE(bucket.Take(start + 50ms));
    EXPECT_TRUE(bucket.IsFull(start + 10s));
    EXPECT_TRUE(bucket.Take(start + 10s));
    EXPECT_TRUE(bucket.Take(start + 10s));
    EXPECT_FALSE(bucket.Take(start + 10s));
}

// The folder named by TMPDIR is gone: the log and the crash log go to /tmp rather than nowhere.
TEST(Logger, MissingTemporaryFolderFallsBackToTmpAndSaysWhy) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", "/nonexistent/parvel-test-folder", 1);
    std::string problem;
    const auto folder = IPC::Utilities::Logger::GetTemporaryFolder(&problem);
    const auto logFolder = IPC::Utilities::Logger::GetFolder();
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(folder.string(), "/tmp");
    EXPECT_EQ(logFolder, "/tmp/parvel");
    EXPECT_NE(problem.find("'/nonexistent/parvel-test-folder' is not usable"), std::string::npos) << problem;

    problem.clear();
    EXPECT_FALSE(IPC::Utilities::Logger::GetTemporaryFolder(&problem).empty());
    EXPECT_TRUE(problem.empty());
}

} // namespace
