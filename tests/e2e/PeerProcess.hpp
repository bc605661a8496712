#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/NetworkNamespaces.hpp"

namespace E2E {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// One running parvel-peer inside a namespace of the fixture: commands go in as JSON lines, and every line that
// comes out is kept, so a test can look for an event whenever it likes. All waits are bounded.
class PeerProcess {
public:
    // Starts the peer in the namespace of aIndex and waits for its Ready line. aLauncher, when given, is a command
    // that runs the program given as its last argument (a limit for it, say).
    // aArguments go to the program itself.
    PeerProcess(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex,
                const std::vector<std::string>& aLauncher = {}, const std::vector<std::string>& aArguments = {});
    // Stops the peer if the test did not (Stop, then SIGKILL after a bound).
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Address() const { return mAddress; }
    const std::string& Namespace() const { return mNamespace; }

    // Sends aCommand with a fresh id and returns its result line; throws when none comes within aTimeout.
    Json Command(Json aCommand, std::chrono::milliseconds aTimeout = 10s);
    // Command, and throws unless the result is ok; returns the "result".
    Json Call(Json aCommand, std::chrono::milliseconds aTimeout = 10s);
    // Writes raw text to the peer's input.
    void Write(std::string_view aText);
    // The peer sees the end of its input.
    void CloseInput();
    pid_t Pid() const;
    // The next result line (one with "ok"), whatever its id.
    std::optional<Json> NextResult(std::chrono::milliseconds aTimeout = 10s);

    // The first event named aName (seen so far or arriving within aTimeout) that aMatch accepts.
    std::optional<Json> WaitEvent(const std::string& aName, const std::function<bool(const Json&)>& aMatch,
                                  std::chrono::milliseconds aTimeout = 10s);
    std::optional<Json> WaitEvent(const std::string& aName, std::chrono::milliseconds aTimeout = 10s);
    // Every event named aName seen so far, in order of arrival.
    std::vector<Json> Events(const std::string& aName) const;
    // Every line seen so far.
    const std::vector<Json>& Lines() const { return mLines; }
    // Reads what arrives within aTime (a pause for "nothing more happens" checks).
    void Drain(std::chrono::milliseconds aTime);

    // Waits until the peer has added aOther to its table.
    bool WaitForPeer(const PeerProcess& aOther, std::chrono::milliseconds aTimeout = 15s);

    // Asks the peer to stop and returns its exit code; nothing if it did not end within aTimeout.
    std::optional<int> Stop(std::chrono::milliseconds aTimeout = 15s);
    // SIGKILL at once, as a crash or power loss would.
    void Kill();
    bool IsRunning() const { return mRunning; }

private:
    // Reads one line within aTimeout into mLines; false when none came.
    bool ReadOne(std::chrono::milliseconds aTimeout);

    parvel::test::NetworkNamespaces::Process* mProcess = nullptr;
    std::string mNamespace;
    std::string mAddress;
    std::vector<Json> mLines;
    std::size_t mResultsTaken = 0;
    long mNextId = 1;
    bool mRunning = false;
};

// The peer program under test.
std::string PeerProgram();
// The path of a system program (tc, iptables, tcpdump), looked up in the usual folders.
std::string SystemProgram(const std::string& aName);

// Bytes of a pattern that never repeats at a power of two, so a chunk written at a wrong offset shows.
void WritePattern(const std::filesystem::path& aPath, std::size_t aSize, unsigned aSeed = 1);
// FNV-1a of the file's bytes; nothing if it cannot be read.
std::optional<std::uint64_t> FileHash(const std::filesystem::path& aPath);
// Whether aPrefix holds exactly the first bytes of aWhole.
bool IsPrefixOf(const std::filesystem::path& aPrefix, const std::filesystem::path& aWhole);

// Runs `ip ARGS...` inside the namespace of aIndex (addresses, links, routes); true when it succeeded.
bool IpIn(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, std::vector<std::string> aArguments);

// Limits the egress of the namespace's veth to aRate (tc tbf), so transfers last long enough to act in the middle.
void ShapeLink(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, const std::string& aRate);

} // namespace E2E
