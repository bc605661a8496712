/*
 * Builds a throwaway network out of Linux network namespaces by running the ip tool, and runs test
 * code inside it. Construction deletes leftovers of dead processes, creates the namespaces, links
 * them and waits for carrier; a failure on the way is cleaned up and rethrown. Code then enters a
 * namespace by setns, on a joined thread, in a forked child whose exit code is collected, or as a
 * spawned program spoken to over a socket pair. Names hold the process id and a sequence number,
 * which keeps parallel runs apart and lets a later run recognise stale ones. Cleanup ends the
 * processes before it deletes the namespaces.
 */
#include "support/NetworkNamespaces.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace parvel::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* NamespaceFolder = "/run/netns";
constexpr const char* NamePrefix = "parvel-";
constexpr const char* PeerInterface = "veth0";
constexpr const char* BridgeInterface = "br0";
constexpr const char* SubnetPrefix = "10.231.0.";

// Goes up with each fixture constructed, so two in process 812 get the prefixes parvel-812-0 and
// parvel-812-1.
std::atomic<unsigned> gSequence{0};

// Folds a wait status into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 128 + 9 = 137. A program that itself exits with 137 looks the same as a killed one.
int ExitCode(int aStatus) {
    if (WIFEXITED(aStatus)) {
        return WEXITSTATUS(aStatus);
    }
    if (WIFSIGNALED(aStatus)) {
        return 128 + WTERMSIG(aStatus);
    }
    return -1;
}

// Waits for a child of ours; nothing if it still runs at the deadline.
std::optional<int> WaitChild(pid_t aPid, Clock::time_point aDeadline) {
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(aPid, &status, WNOHANG);
        if (done == aPid) {
            return ExitCode(status);
        }
        // An error such as ECHILD, when the child was reaped already, will not go away by waiting,
        // so it is reported as -1 at once.
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        // Checked after waitpid, so a deadline already in the past still gets one look at the
        // child: a zero timeout works as a plain poll.
        if (Clock::now() >= aDeadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// Needs a child not yet reaped, since a reaped pid may belong to another process. Blocks until the
// child is gone. One that had already exited before the signal still yields its own exit code, not
// 137.
int KillChild(pid_t aPid) {
    ::kill(aPid, SIGKILL);
    int status = 0;
    while (::waitpid(aPid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return ExitCode(status);
}

// Looks in the usual folders first, because PATH may lack the sbin ones; the bare name leaves the
// search to posix_spawnp.
std::string IpProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "ip";
}

struct CommandResult {
    // Stays -1 when the pipe or the start fails or the command has to be killed, so a test for
    // non-zero covers these cases too.
    int mCode = -1;
    std::string mOutput;
};

// Runs `ip` with aArguments (no shell), its stdout and stderr captured.
CommandResult RunIp(const std::vector<std::string>& aArguments, std::chrono::milliseconds aTimeout = 10s) {
    static const std::string program = IpProgram();
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
    // The pointers lead into the strings of arguments, which must not be changed or resized until
    // the spawn is done.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    CommandResult result;
    int output[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copies that adddup2 puts
    // on 1 and 2 do not carry the flag and stay open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        result.mOutput = fmt::format("pipe: {}", std::strerror(errno));
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The write end closed next must go from this process: the read loop sees the end of the
    // output only when nobody holds a write end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // posix_spawnp returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0) {
        ::close(output[0]);
        result.mOutput = fmt::format("cannot start {}: {}", program, std::strerror(spawned));
        return result;
    }

    const auto deadline = Clock::now() + aTimeout;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd descriptor{output[0], POLLIN, 0};
        // The check for left <= 0 comes first because poll takes a negative timeout as "wait
        // forever".
        if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) == 0) {
            result.mOutput += "\n(timed out)";
            break;
        }
        const auto count = ::read(output[0], buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        result.mOutput.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    // The output can end before the process does, so it gets until one second past the deadline to
    // exit; after that it is killed and mCode keeps its -1.
    if (const auto code = WaitChild(pid, deadline + 1s)) {
        result.mCode = *code;
    } else {
        KillChild(pid);
    }
    return result;
}

std::string Joined(const std::vector<std::string>& aArguments) {
    std::string text = "ip";
    for (const auto& argument : aArguments) {
        text += ' ';
        text += argument;
    }
    return text;
}

// For setup steps that must succeed. Probing and cleanup call RunIp directly, as they go on after
// a failure.
void Ip(const std::vector<std::string>& aArguments) {
    const auto result = RunIp(aArguments);
    if (result.mCode != 0) {
        throw std::runtime_error(
            fmt::format("'{}' failed with {}: {}", Joined(aArguments), result.mCode, result.mOutput));
    }
}

std::string NamespacePath(const std::string& aName) {
    return fmt::format("{}/{}", NamespaceFolder, aName);
}

// The identity of a network namespace: device and inode of its nsfs file.
std::optional<std::pair<dev_t, ino_t>> Identity(const std::string& aPath) {
    struct stat status {};
    if (::stat(aPath.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return std::make_pair(status.st_dev, status.st_ino);
}

// The pids of the processes whose network namespace is aNamespace.
std::vector<pid_t> ProcessesIn(const std::pair<dev_t, ino_t>& aNamespace) {
    std::vector<pid_t> pids;
    // With an error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        // KillRemaining sends SIGKILL to the pids returned, so this process must not be among
        // them.
        if (pid == ::getpid()) {
            continue;
        }
        // A process that ended since the listing has no identity; an empty optional equals no
        // namespace, so it is skipped.
        if (Identity(fmt::format("/proc/{}/ns/net", pid)) == aNamespace) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Removes namespaces of earlier test processes that died before cleaning up.
void RemoveStale() {
    // /run/netns may not exist before the first 'ip netns add'; the loop is then empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(NamespaceFolder, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(NamePrefix)) {
            continue;
        }
        // For parvel-812-0-br this leaves "812-0-br"; the dash is at 3, so the owner's pid is 812.
        // Names without a number and a dash here are left alone.
        const auto digits = name.substr(std::strlen(NamePrefix));
        const auto end = digits.find('-');
        if (end == 0 || end == std::string::npos ||
            digits.substr(0, end).find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(digits.substr(0, end)));
        // Signal 0 only asks whether the process exists. Just ESRCH counts as dead: EPERM means it
        // lives under another user, and its namespaces must stay. A pid in use again keeps the old
        // namespace as well.
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            RunIp({"netns", "delete", name});
        }
    }
}

// LOWER_UP is the carrier flag, which a veth end shows only when its peer is up too. A failed
// command counts as no carrier, so the caller simply asks again.
bool HasCarrier(const std::string& aNamespace, const std::string& aInterface) {
    const auto result = RunIp({"-n", aNamespace, "-o", "link", "show", "dev", aInterface});
    return result.mCode == 0 && result.mOutput.find("LOWER_UP") != std::string::npos;
}

// Enters namespace aName on the calling thread; throws on failure.
void Enter(const std::string& aName) {
    const int descriptor = ::open(NamespacePath(aName).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + NamespacePath(aName));
    }
    // setns moves the calling thread alone; other threads of the process stay where they were.
    const int entered = ::setns(descriptor, CLONE_NEWNET);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (entered != 0) {
        throw std::system_error(error, std::generic_category(), "setns " + aName);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Process

NetworkNamespaces::Process::Process(pid_t aPid, int aSocket) : mPid(aPid), mSocket(aSocket) {}

// Kills the program unless its exit code was collected: after that the pid is no longer ours to
// signal.
NetworkNamespaces::Process::~Process() {
    if (!mExitCode) {
        mExitCode = KillChild(mPid);
    }
    ::close(mSocket);
}

bool NetworkNamespaces::Process::Write(std::string_view aText) {
    while (!aText.empty()) {
        // MSG_NOSIGNAL turns a program that has gone into an error, and so into false, where
        // SIGPIPE would end the test process. A send may take just part of the text, hence the
        // loop.
        const auto sent = ::send(mSocket, aText.data(), aText.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        aText.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Closes one direction only: the program reads end of file on its stdin, while its remaining
// output can still be read.
void NetworkNamespaces::Process::CloseInput() {
    ::shutdown(mSocket, SHUT_WR);
}

// Returns lines without their newline. Nothing means either the timeout or the end of the output.
// Text of an unfinished line stays in mBuffered on a timeout, so a later call continues it. Output
// "a\nb" followed by the end gives "a", then "b", then nothing.
std::optional<std::string> NetworkNamespaces::Process::ReadLine(std::chrono::milliseconds aTimeout) {
    const auto deadline = Clock::now() + aTimeout;
    while (true) {
        // The buffer is searched before polling, as one recv may bring several lines; these are
        // handed out even with a zero timeout.
        if (const auto end = mBuffered.find('\n'); end != std::string::npos) {
            auto line = mBuffered.substr(0, end);
            mBuffered.erase(0, end + 1);
            return line;
        }
        if (mEnded) {
            if (mBuffered.empty()) {
                return std::nullopt;
            }
            // The last line had no newline; emptying the buffer with it makes the next call return
            // nothing.
            return std::exchange(mBuffered, {});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd descriptor{mSocket, POLLIN, 0};
        if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) == 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const auto count = ::recv(mSocket, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error are treated alike; going round once more hands out what is
        // still buffered.
        if (count <= 0) {
            mEnded = true;
            continue;
        }
        mBuffered.append(buffer, static_cast<std::size_t>(count));
    }
}

// A child can be reaped only once, so the code is remembered and later calls return it again.
// After a timeout nothing is stored, and waiting can be repeated.
std::optional<int> NetworkNamespaces::Process::Wait(std::chrono::milliseconds aTimeout) {
    if (!mExitCode) {
        mExitCode = WaitChild(mPid, Clock::now() + aTimeout);
    }
    return mExitCode;
}

// Returns the remembered code if the program has already been collected, otherwise usually 137 for
// the SIGKILL.
int NetworkNamespaces::Process::Kill() {
    if (!mExitCode) {
        mExitCode = KillChild(mPid);
    }
    return *mExitCode;
}

// ---------------------------------------------------------------------------
// NetworkNamespaces

bool NetworkNamespaces::Available() {
    return UnavailableReason().empty();
}

// Tries the real operations once per process and keeps the answer; later calls cost nothing and
// cannot notice a change. An empty text means namespaces can be used.
const std::string& NetworkNamespaces::UnavailableReason() {
    static std::string reason;
    static std::once_flag once;
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            reason = "network namespaces need root (CAP_SYS_ADMIN and CAP_NET_ADMIN)";
            return;
        }
        // The name has the form RemoveStale looks for, so a probe left by a process that died here
        // is deleted by a later run.
        const auto probe = fmt::format("{}{}-probe", NamePrefix, ::getpid());
        const auto added = RunIp({"netns", "add", probe});
        if (added.mCode != 0) {
            reason = fmt::format("cannot create a network namespace ('ip netns add' gave {}: {})", added.mCode,
                                 added.mOutput);
            return;
        }
        // Tried separately, as a system may allow namespaces but no veth devices. The probe is
        // deleted before the result is looked at, so it goes in both cases.
        const auto veth = RunIp({"-n", probe, "link", "add", "probe0", "type", "veth", "peer", "name", "probe1"});
        RunIp({"netns", "delete", probe});
        if (veth.mCode != 0) {
            reason = fmt::format("cannot create a veth pair: {}", veth.mOutput);
        }
    });
    return reason;
}

NetworkNamespaces::NetworkNamespaces(std::size_t aCount)
    : mPrefix(fmt::format("{}{}-{}", NamePrefix, ::getpid(), gSequence++)) {
    if (aCount == 0) {
        throw std::invalid_argument("NetworkNamespaces needs at least one namespace");
    }
    RemoveStale();
    // The destructor does not run for an object whose constructor throws, so a half-built network
    // has to be taken down here.
    try {
        Create(aCount);
    } catch (...) {
        Cleanup();
        throw;
    }
}

NetworkNamespaces::~NetworkNamespaces() {
    Cleanup();
}

std::string NetworkNamespaces::Address(std::size_t aIndex) const {
    if (aIndex >= mNames.size()) {
        throw std::out_of_range("NetworkNamespaces::Address");
    }
    return mNames.size() == 1 ? std::string() : fmt::format("{}{}", SubnetPrefix, aIndex + 1);
}

// The name is the same in each linked namespace; a single one has just its loopback and gives an
// empty text.
std::string NetworkNamespaces::Interface(std::size_t aIndex) const {
    if (aIndex >= mNames.size()) {
        throw std::out_of_range("NetworkNamespaces::Interface");
    }
    return mNames.size() == 1 ? std::string() : PeerInterface;
}

// Throws at the first command that fails and undoes nothing itself; the constructor then calls
// Cleanup, which works from mCreated.
void NetworkNamespaces::Create(std::size_t aCount) {
    for (std::size_t i = 0; i < aCount; ++i) {
        const auto name = fmt::format("{}-{}", mPrefix, i);
        Ip({"netns", "add", name});
        // Recorded right after the add, before the next command can throw, or Cleanup would not
        // know of it.
        mCreated.push_back(name);
        mNames.push_back(name);
        Ip({"-n", name, "link", "set", "lo", "up"});
    }
    if (aCount == 1) {
        return;
    }

    // Each end is created inside its namespace, so the names never meet.
    if (aCount == 2) {
        Ip({"link", "add", PeerInterface, "netns", mNames[0], "type", "veth", "peer", "name", PeerInterface, "netns",
            mNames[1]});
    } else {
        // Three or more peers meet at a bridge in a namespace of its own. It goes into mCreated
        // for cleanup but not into mNames, so indexes count the peers only.
        mBridge = mPrefix + "-br";
        Ip({"netns", "add", mBridge});
        mCreated.push_back(mBridge);
        Ip({"-n", mBridge, "link", "add", BridgeInterface, "type", "bridge"});
        Ip({"-n", mBridge, "link", "set", BridgeInterface, "up"});
        for (std::size_t i = 0; i < aCount; ++i) {
            // The bridge's ends share one namespace and need different names: p0, p1, p2 for three
            // peers.
            const auto port = fmt::format("p{}", i);
            Ip({"link", "add", port, "netns", mBridge, "type", "veth", "peer", "name", PeerInterface, "netns",
                mNames[i]});
            Ip({"-n", mBridge, "link", "set", port, "master", BridgeInterface});
            Ip({"-n", mBridge, "link", "set", port, "up"});
        }
    }

    for (std::size_t i = 0; i < aCount; ++i) {
        // The "+" lets ip work out the broadcast address from the /24 mask, here 10.231.0.255.
        Ip({"-n", mNames[i], "addr", "add", fmt::format("{}/24", Address(i)), "broadcast", "+", "dev", PeerInterface});
        Ip({"-n", mNames[i], "link", "set", PeerInterface, "up"});
        // Without a default route a send to 255.255.255.255 fails as unreachable.
        Ip({"-n", mNames[i], "route", "add", "default", "dev", PeerInterface});
    }

    // One deadline for all the interfaces together, not ten seconds each. Without this wait a test
    // could send before the link carries traffic.
    const auto deadline = Clock::now() + 10s;
    for (std::size_t i = 0; i < aCount; ++i) {
        while (!HasCarrier(mNames[i], PeerInterface)) {
            if (Clock::now() >= deadline) {
                throw std::runtime_error(fmt::format("{} in {} did not come up", PeerInterface, mNames[i]));
            }
            std::this_thread::sleep_for(20ms);
        }
    }
}

// Needs the files under /run/netns to tell which processes belong to a namespace, so it must run
// before the namespaces are deleted. It handles exceptions itself, as it is noexcept.
void NetworkNamespaces::KillRemaining() noexcept {
    try {
        for (const auto& name : mCreated) {
            const auto identity = Identity(NamespacePath(name));
            if (!identity) {
                continue;
            }
            // Anything still in there was started by this fixture or descends from it.
            const auto deadline = Clock::now() + 5s;
            // Lists the processes again after each round, because one may have forked between the
            // listing and its kill. Gives up on a namespace after five seconds.
            for (auto pids = ProcessesIn(*identity); !pids.empty() && Clock::now() < deadline;
                 pids = ProcessesIn(*identity)) {
                // The waitpid reaps direct children; for deeper descendants it fails with ECHILD
                // and the result is ignored.
                for (const auto pid : pids) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, WNOHANG);
                }
                std::this_thread::sleep_for(5ms);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "NetworkNamespaces: %s\n", error.what());
    }
}

void NetworkNamespaces::Cleanup() noexcept {
    // Destroying the Process objects kills and reaps their programs first. Otherwise KillRemaining
    // could reap them, and their destructors would signal pids no longer theirs.
    mProcesses.clear();
    KillRemaining();
    // The bridge's namespace last: deleting a peer's namespace removes its
    // veth and with it the port on the bridge.
    for (auto name = mCreated.rbegin(); name != mCreated.rend(); ++name) {
        // A failure is only printed, so the remaining namespaces still get their turn.
        const auto result = RunIp({"netns", "delete", *name});
        if (result.mCode != 0) {
            std::fprintf(stderr, "NetworkNamespaces: cannot delete %s: %s\n", name->c_str(), result.mOutput.c_str());
        }
    }
    mCreated.clear();
}

// Uses a thread of its own, since setns would otherwise leave the caller in the other namespace.
// An exception leaving a std::thread ends the process, so it is carried over and rethrown here.
void NetworkNamespaces::RunThreadIn(const std::string& aName, const std::function<void()>& aBody) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            Enter(aName);
            aBody();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The join comes before failure is read and keeps the captured references valid while the body
    // runs.
    thread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The function runs in a forked copy: its changes to memory are lost, and only the exit code comes
// back, cut to eight bits, so 256 arrives as 0. A timeout kills the child.
int NetworkNamespaces::RunIn(const std::string& aName, const std::function<int()>& aFunction,
                             std::chrono::milliseconds aTimeout) {
    return Collect(StartIn(aName, aFunction), Clock::now() + aTimeout);
}

// The caller must pass the returned pid to Collect or reap it in some other way.
pid_t NetworkNamespaces::StartIn(const std::string& aName, const std::function<int()>& aFunction) {
    const pid_t parent = ::getpid();
    // Text still buffered at the fork would exist in both processes and be printed twice, as the
    // child flushes too.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is not sent for a parent that died before prctl; a changed parent pid
        // reveals that. The signal follows the thread that forked, so a child started from a
        // short-lived thread dies with that thread.
        if (::getppid() != parent) {
            ::_exit(ExitSetnsFailed);
        }
        // Remains the exit code when aFunction throws.
        int code = ExitThrew;
        try {
            // Has its own try block so that a namespace that cannot be entered gets a different
            // exit code from a function that throws.
            Enter(aName);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "RunIn(%s): %s\n", aName.c_str(), error.what());
            std::fflush(stderr);
            ::_exit(ExitSetnsFailed);
        }
        try {
            code = aFunction();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "RunIn(%s): exception: %s\n", aName.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "RunIn(%s): unknown exception\n", aName.c_str());
        }
        // No exit handlers or static destructors: they belong to the parent's state.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return pid;
}

// Reaps the child in either case. One that had to be killed is reported as ExitTimedOut instead of
// 137, so a timeout can be told from a crash.
int NetworkNamespaces::Collect(pid_t aChild, Clock::time_point aDeadline) {
    if (const auto code = WaitChild(aChild, aDeadline)) {
        return *code;
    }
    KillChild(aChild);
    return ExitTimedOut;
}

// Starts a program with stdin and stdout on a socket; stderr stays the test's own. Returns only
// after the exec has succeeded, and throws if the program could not be started.
NetworkNamespaces::Process& NetworkNamespaces::Spawn(const std::string& aName, const std::vector<std::string>& aArgv) {
    if (aArgv.empty()) {
        throw std::invalid_argument("Spawn needs a program");
    }
    // Everything the child needs is prepared here: between fork and exec it
    // may only make plain system calls.
    std::vector<std::string> arguments = aArgv;
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Opened before the fork, so a wrong name is thrown here and the child needs just setns.
    const int space = ::open(NamespacePath(aName).c_str(), O_RDONLY | O_CLOEXEC);
    if (space < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + NamespacePath(aName));
    }
    // One two-way socket serves as both stdin and stdout. Close-on-exec drops the originals in the
    // program, while the copies made by dup2 remain.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        const int error = errno;
        ::close(space);
        throw std::system_error(error, std::generic_category(), "socketpair");
    }
    // A pipe that exec closes: the child reports a failure to start through it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(space);
        ::close(sockets[0]);
        ::close(sockets[1]);
        throw std::system_error(error, std::generic_category(), "pipe");
    }

    const pid_t parent = ::getpid();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int failure = 0;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // The namespace is kept across exec, so it is entered first. The first call to fail ends
        // the chain, and its errno is what the parent gets.
        if (::setns(space, CLONE_NEWNET) != 0 || ::dup2(sockets[1], 0) < 0 || ::dup2(sockets[1], 1) < 0) {
            failure = errno;
        } else {
            ::execvp(argv[0], argv.data());
            failure = errno;
        }
        [[maybe_unused]] const auto written = ::write(report[1], &failure, sizeof(failure));
        ::_exit(127);
    }
    // Saved because the closes below may change errno.
    const int forkError = errno;
    ::close(space);
    ::close(sockets[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(sockets[0]);
        ::close(report[0]);
        throw std::system_error(forkError, std::generic_category(), "fork");
    }

    int failure = 0;
    ssize_t count = 0;
    // Waits for the exec: a success closes the child's end and read returns 0, a failure delivers
    // the errno. This works only because the parent's own write end was closed above; otherwise
    // read would never return after a successful start.
    do {
        count = ::read(report[0], &failure, sizeof(failure));
    } while (count < 0 && errno == EINTR);
    ::close(report[0]);
    if (count > 0) {
        ::close(sockets[0]);
        // The child is about to exit by itself, but it must still be reaped or it would stay a
        // zombie.
        KillChild(pid);
        throw std::system_error(failure, std::generic_category(),
                                fmt::format("cannot start {} in {}", aArgv.front(), aName));
    }
    // From here the Process owns the pid and the socket; its destructor ends the one and closes
    // the other.
    return mProcesses.emplace_back(pid, sockets[0]);
}

} // namespace parvel::test
