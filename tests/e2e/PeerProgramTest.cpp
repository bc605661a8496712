/*
 * Runs the peer program as a child process inside a network namespace and checks its outer
 * contract: JSON commands go in one per line, results and events come out one per line, and the
 * exit code tells how the run ended. Tests of a running peer go through PeerProcess, while the two
 * about starting up spawn the program directly and judge its first line themselves. Each test
 * makes its own namespace.
 */
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/PeerTest.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;

using PeerProgramTest = PeerTest;

TEST_F(PeerProgramTest, BadLinesGetErrorsAndThePeerKeepsServing) {
    NetworkNamespaces spaces(1);
    PeerProcess peer(spaces, 0);

    // Each pair is an input line and the exact error it must give. The line of braces has 2097152
    // bytes, twice the limit; the nested one has just over 500000, below the limit, so it gets as
    // far as the depth check.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "the line is not valid JSON"},
        {"{\"id\":1,\"command\":\"Nope\"}", "unknown command \"Nope\""},
        {"{\"id\":2,\"command\":\"SendText\",\"ip\":\"10.231.0.2\"}", "missing \"text\""},
        {"{\"id\":3,\"command\":\"SetOnline\",\"online\":\"yes\"}", "\"online\" must be true or false"},
        {"{\"id\":4,\"command\":\"CancelFileTransfer\",\"guid\":\"xyz\"}", "\"guid\" must be a GUID text"},
        {"{\"id\":5,\"command\":\"SendFileRequest\",\"ip\":\"10.231.0.2\",\"receiverPath\":\"/tmp/x\","
         "\"fileInfo\":{\"mGuid\":\"00000000-0000-0000-0000-000000000000\",\"mPath\":\"p\",\"mSize\":\"-1\","
         "\"mTimestamp\":\"0\"}}",
         "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {std::string(2 << 20, '{'), "line longer than 1048576 bytes"},
        // Half a megabyte of nesting in the id, which a recursive copy would not survive.
        {"{\"id\":" + std::string(250000, '[') + std::string(250000, ']') + ",\"command\":\"GetPeerSelf\"}",
         "the line nests deeper than 64 levels"},
    };
    for (const auto& [line, error] : cases) {
        peer.Write(line + "\n");
        // The answer is read before the next line is written, so an error cannot be credited to
        // the wrong line.
        const auto result = peer.NextResult();
        // Two of the lines are huge, so a failure shows only the first 80 characters.
        ASSERT_TRUE(result) << line.substr(0, 80);
        EXPECT_EQ((*result)["ok"], false);
        EXPECT_EQ((*result)["error"], error);
    }
    // Blank lines are ignored; the peer still answers.
    peer.Write("\n  \n");
    const auto self = peer.Command(Json{{"command", "GetPeerSelf"}});
    EXPECT_EQ(self["ok"], true);
    EXPECT_EQ(self["result"]["mIp"], "127.0.0.1");
}

TEST_F(PeerProgramTest, StopsCleanlyOnSignals) {
    NetworkNamespaces spaces(1);
    for (const int signal : {SIGTERM, SIGINT}) {
        // A signal ends the peer, so each one needs a fresh process.
        PeerProcess peer(spaces, 0);
        ::kill(peer.Pid(), signal);
        // Waiting for the event before calling Stop ties the reason to the signal and not to Stop.
        const auto stopped = peer.WaitEvent("Stopped", 10s);
        ASSERT_TRUE(stopped);
        EXPECT_EQ((*stopped)["reason"], "signal " + std::to_string(signal));
        EXPECT_EQ(peer.Stop(), 0);
    }
}

TEST_F(PeerProgramTest, EndOfInputStops) {
    NetworkNamespaces spaces(1);
    PeerProcess peer(spaces, 0);
    // No newline follows: the end of input has to complete the last command, which must still be
    // answered.
    peer.Write("{\"id\":9,\"command\":\"GetNICs\"}");
    peer.CloseInput();
    const auto result = peer.NextResult();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["id"], 9);
    // Only loopback, and it has no IPv4 broadcast: the engine lists what getifaddrs gives.
    EXPECT_TRUE((*result)["result"].is_array());
    const auto stopped = peer.WaitEvent("Stopped", 10s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["reason"], "end of input");
    EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(PeerProgramTest, SecondPeerOnTheSamePortsFailsToStart) {
    NetworkNamespaces spaces(1);
    PeerProcess first(spaces, 0);
    // It has to be the first peer's namespace, since ports clash only within one.
    auto& second = spaces.Spawn(spaces.Name(0), {PeerProgram()});
    const auto line = second.ReadLine(10s);
    ASSERT_TRUE(line);
    const auto failed = Json::parse(*line, nullptr, false);
    EXPECT_EQ(failed.value("event", ""), "Failed") << *line;
    EXPECT_NE(failed.value("error", "").find("bind"), std::string::npos) << *line;
    EXPECT_EQ(second.Wait(10s), 1);
    // The first one is unharmed.
    EXPECT_EQ(first.Command(Json{{"command", "GetPeerSelf"}})["ok"], true);
}

// TMPDIR naming a folder that is not there: the peer starts all the same, with its log under /tmp, which says why.
TEST_F(PeerProgramTest, MissingTemporaryFolderFallsBackToTmp) {
    NetworkNamespaces spaces(1);
    // env sets TMPDIR for the child alone and leaves the test's own environment as it is.
    auto& peer = spaces.Spawn(spaces.Name(0), {"env", "TMPDIR=/nonexistent/parvel-peer-test", PeerProgram()});
    const auto line = peer.ReadLine(10s);
    ASSERT_TRUE(line);
    const auto ready = Json::parse(*line, nullptr, false);
    ASSERT_EQ(ready.value("event", ""), "Ready") << *line;
    const std::string log = ready.value("log", "");
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind("/tmp/parvel/", 0), 0U) << log;
    peer.Write("{\"command\":\"Stop\"}\n");
    // The log is read after the exit, when the peer can add nothing more to it.
    EXPECT_EQ(peer.Wait(15s), 0);
    std::ifstream in(log);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("the temporary folder '/nonexistent/parvel-peer-test' is not usable"), std::string::npos);
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
}

} // namespace
} // namespace E2E
