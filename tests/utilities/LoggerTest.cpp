/*
 * Checks the Logger's path shortening, file name and line prefix, the text IPC_LOG leaves on disk,
 * and the message kept by Exception. The log file is found by searching its folder, so a line has
 * to be logged before NewestLog is of use, and Flush has to come before the content is read.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace {

using IPC::Utilities::Logger;

// File names start with the date and time in fixed width, so the greatest path is the latest log.
// Returns an empty path if there is none.
std::filesystem::path NewestLog() {
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(Logger::GetFolder())) {
        // The crash log shares the folder and the extension.
        if (entry.path().extension() == ".log" && entry.path().filename() != "crashes.log" &&
            (newest.empty() || entry.path() > newest)) {
            newest = entry.path();
        }
    }
    return newest;
}

std::string ReadLog() {
    std::ifstream in(NewestLog());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Logger, ShortensSourcePathsByTheFirstRootFolderThatAnchors) {
    const auto& logger = Logger::GetInstance();
    struct Case {
        const char* path;
        const char* shortened;
    };
    // A path through the module's ipc folder is cut down to "../ipc/...", while one through its
    // cpp folder keeps the module's name as well. A path without a known root folder stays whole,
    // and so does a relative one.
    const Case cases[] = {
        {"/src/parvel-module/ipc/utilities/times/Timer.cpp", "../ipc/utilities/times/Timer.cpp"},
        {"/src/parvel-module/cpp/shared/Storage.cpp", "../parvel-module/cpp/shared/Storage.cpp"},
        {"/a/react-native-parvel-module/ipc/x/Y.cpp", "../ipc/x/Y.cpp"},
        {"/a/react-native-parvel-module/cpp/Z.cpp", "../react-native-parvel-module/cpp/Z.cpp"},
        {"/elsewhere/entirely/File.cpp", "/elsewhere/entirely/File.cpp"},
        {"relative/File.cpp", "relative/File.cpp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logger.ShortenPath(c.path), c.shortened) << c.path;
    }
}

TEST(Logger, FileNameHasMillisecondsAsSixDecimalsAndLivesInTheParvelFolder) {
    IPC_LOG("first line");
    const auto name = NewestLog().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d--\d\d-\d\d-\d\d\.\d{3}000\.log)"))) << name;
    EXPECT_EQ(NewestLog().parent_path().filename(), "parvel");
}

TEST(Logger, PrefixNamesProcessThreadAndLocation) {
    // The location is captured once and its line and column are reused below, so the expectation
    // survives edits that move this test.
    const auto location = IPC::Utilities::SourceLocation::current();
    const auto prefix = Logger::GetInstance().GetPrefix(location);
    std::ostringstream tid;
    tid << std::this_thread::get_id();
    EXPECT_TRUE(prefix.starts_with(fmt::format("PID: {} TID: {} ", ::getpid(), tid.str()))) << prefix;
    EXPECT_TRUE(prefix.ends_with(fmt::format("LoggerTest.cpp({}:{})", location.line(), location.column()))) << prefix;
}

TEST(Logger, LinesKeepBracesWithoutArgumentsAndNeverInterleave) {
    // Without arguments the text isn't treated as a format string, so its braces survive. The next
    // call has arguments, and its placeholders are filled.
    IPC_LOG("literal {braces} stay");
    IPC_LOG("value {} and {}", 42, std::make_error_code(std::errc::connection_refused));

    std::vector<std::thread> writers;
    // Four threads with 500 lines each give 2000 lines, and the 200 trailing characters make a
    // torn or mixed line easy to catch.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                IPC_LOG("writer {} line {} {}", t, i, std::string(200, 'x'));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Comes after the joins, so that every writer's lines are in the file when it is read.
    Logger::GetInstance().Flush();

    const auto text = ReadLog();
    EXPECT_NE(text.find("LoggerTest.cpp"), std::string::npos);
    EXPECT_NE(text.find(": literal {braces} stay\n"), std::string::npos);
    EXPECT_NE(text.find(": value 42 and Category: generic, Value: 111, Message: Connection refused\n"),
              std::string::npos);
    std::istringstream lines(text);
    // Has to match a line from start to end, so a second prefix in the middle or a shortened tail
    // fails it.
    const std::regex whole(R"(PID: \d+ TID: \d+ \S+\(\d+:\d+\): writer \d line \d+ x{200})");
    int writerLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Lines of other tests in the same file are skipped. The pattern catches mixed lines and
        // the count catches lost ones, so no other test may log text containing ": writer ".
        if (line.find(": writer ") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            ++writerLines;
        }
    }
    EXPECT_EQ(writerLines, 4 * 500);
}

TEST(Exception, WhatIsTheMessage) {
    const IPC::Utilities::Exception error("Failed finding NICs!");
    EXPECT_STREQ(error.what(), "Failed finding NICs!");
}

} // namespace
