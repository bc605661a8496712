/*
 * Checks how one input line becomes a command or an explained error, and how raw reads are cut
 * into such lines. CommandLine::Parse reports failure through mError, which stays empty on
 * success, and the same object then builds the answer with Error or Result, which ToLine turns
 * into text. InputLines keeps a partial line between Feed calls, hands lines to a callback and
 * gives up the unterminated rest on Finish.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/parvel-peer/CommandLine.hpp"
#include "tools/parvel-peer/InputLines.hpp"
#include "tools/parvel-peer/JsonRecords.hpp"

namespace {

using namespace Tools::Peer;

TEST(CommandLineTest, LinesThatAreNoCommandsSayWhy) {
    struct Case {
        std::string mLine;
        std::string mError;
        Json mId;
    };
    // The id is kept whenever the line parses to an object, even if the command is missing or not
    // a string, so the sender can match the error to its request. The byte 0xff cannot occur in
    // UTF-8, so that line already fails as JSON.
    const std::vector<Case> cases{
        {"SendText", "the line is not valid JSON", nullptr},
        {R"({"command":"SendText")", "the line is not valid JSON", nullptr},
        {"[1,2]", "the line must be a JSON object", nullptr},
        {R"("Stop")", "the line must be a JSON object", nullptr},
        {R"({"id":4})", "missing \"command\"", 4},
        {R"({"id":"x","command":7})", "\"command\" must be a string", "x"},
        {"{\"command\":\"a\xff\"}", "the line is not valid JSON", nullptr},
    };
    for (const auto& [line, error, id] : cases) {
        const auto command = CommandLine::Parse(line);
        EXPECT_EQ(command.mError, error) << line;
        EXPECT_EQ(command.mId, id) << line;
        const auto result = command.Error(command.mError);
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], error);
        // A null id leaves the key out of the answer altogether instead of writing "id":null.
        EXPECT_EQ(result.contains("id"), !id.is_null());
    }
}

// Copying, printing and freeing a parsed value recurse once per level: a deep one is refused before parsing.
TEST(CommandLineTest, DeeplyNestedValuesAreRefusedUnparsed) {
    // Wraps the digit 1 in aDepth pairs: nested(2, "[", "]") gives [[1]].
    const auto nested = [](std::size_t aDepth, const std::string& aOpen, const std::string& aClose) {
        std::string value;
        for (std::size_t i = 0; i < aDepth; ++i) {
            value += aOpen;
        }
        value += "1";
        for (std::size_t i = 0; i < aDepth; ++i) {
            value += aClose;
        }
        return value;
    };
    const std::string tooDeep = "the line nests deeper than 64 levels";
    struct Case {
        std::string mLine;
        std::string mError;
    };
    // 63 arrays plus the enclosing object make exactly 64 levels and pass; 64 arrays make 65 and
    // fail. The last line is malformed as well, yet must report the depth, so the depth check has
    // to run first.
    const std::vector<Case> cases{
        // The object itself is the first level.
        {R"({"id":)" + nested(63, "[", "]") + R"(,"command":"GetPeerSelf"})", ""},
        {R"({"id":)" + nested(64, "[", "]") + R"(,"command":"GetPeerSelf"})", tooDeep},
        {R"({"id":)" + nested(40, "{\"a\":", "}") + R"(,"command":"GetPeerSelf"})", ""},
        {R"({"id":)" + nested(250000, "[", "]") + R"(,"command":"GetPeerSelf"})", tooDeep},
        // Brackets inside texts do not nest, escaped quotes included.
        {R"({"text":")" + std::string(1000, '[') + R"(\"[[","command":"GetPeerSelf"})", ""},
        // Unbalanced brackets only ever count up.
        {std::string(65, '[') + std::string(100, ']'), tooDeep},
    };
    for (const auto& [line, error] : cases) {
        const auto command = CommandLine::Parse(line);
        // Only the start is printed, as the deepest case is over 500000 characters long.
        EXPECT_EQ(command.mError, error) << line.substr(0, 60);
        if (error.empty()) {
            EXPECT_EQ(command.mName, "GetPeerSelf");
            // Result puts the id back into the answer, so an accepted depth must also survive
            // being written out.
            EXPECT_FALSE(ToLine(command.Result(nullptr)).empty());
        }
    }
}

TEST(CommandLineTest, ResultsEchoTheIdAndCommand) {
    // The unknown member "extra" is ignored, not refused.
    const auto command = CommandLine::Parse(R"({"id":{"n":[1]},"command":"GetPeerSelf","extra":1})");
    ASSERT_TRUE(command.mError.empty());
    EXPECT_EQ(command.mName, "GetPeerSelf");
    const auto result = command.Result(Json{{"mIp", "127.0.0.1"}});
    const auto text = ToLine(result);
    // The comparison stops before "at", whose value is not fixed; what precedes it also pins the
    // key order.
    EXPECT_EQ(text.substr(0, text.find(",\"at\"")), R"({"id":{"n":[1]},"command":"GetPeerSelf")");
    EXPECT_TRUE(result["at"].is_number_integer());
    EXPECT_EQ(ToLine(result["result"]), R"({"mIp":"127.0.0.1"})");
    EXPECT_EQ(result["ok"], true);

    // Without an id there is none in the answer.
    EXPECT_FALSE(CommandLine::Parse(R"({"command":"Stop"})").Result(nullptr).contains("id"));
}

TEST(CommandLineTest, AddressesMustBeDottedIPv4) {
    EXPECT_EQ(IpMember(Json{{"ip", "10.231.0.2"}}, "ip"), "10.231.0.2");
    for (const Json& bad : {Json("10.231.0"), Json("::1"), Json("host"), Json(""), Json(10)}) {
        EXPECT_THROW(IpMember(Json{{"ip", bad}}, "ip"), JsonError) << bad;
    }
    EXPECT_THROW(IpMember(Json::object(), "ip"), JsonError);
}

TEST(InputLinesTest, CutsLinesAcrossReadsAndDropsOverlongOnes) {
    std::vector<std::optional<std::string>> lines;
    // The view does not own its characters, so each line is copied into a string that outlives the
    // call.
    const InputLines::OnLine collect = [&](std::optional<std::string_view> aLine) {
        lines.push_back(aLine ? std::optional<std::string>(*aLine) : std::nullopt);
    };
    // With a limit of 8, "ab" and "c" join to "abc", while "0123456" and "78" make 9 characters
    // and become nullopt. "last" has no newline and only arrives through Finish.
    InputLines input(8);
    input.Feed("ab", collect);
    input.Feed("c\nde\n\n", collect);
    input.Feed("0123456", collect);
    input.Feed("78", collect);                // past the limit: dropped, reported once
    input.Feed("9abcdef\nok\nlast", collect); // the rest of the long line is skipped
    input.Finish(collect);
    const std::vector<std::optional<std::string>> expected{"abc", "de", "", std::nullopt, "ok", "last"};
    EXPECT_EQ(lines, expected);

    // Exactly the limit is still a line.
    lines.clear();
    // The same object is fed again after Finish, which must therefore leave nothing pending.
    input.Feed("12345678\n", collect);
    input.Finish(collect);
    EXPECT_EQ(lines, (std::vector<std::optional<std::string>>{"12345678"}));
}

} // namespace
