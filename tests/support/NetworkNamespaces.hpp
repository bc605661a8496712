#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace parvel::test {

// Network namespaces for tests that need a network of their own.
//
// NetworkNamespaces(1): one namespace with only loopback up.
// NetworkNamespaces(2): two namespaces joined by a veth pair.
// NetworkNamespaces(N >= 3): N namespaces, each with a veth into a bridge
// that lives in one more namespace.
//
// Every peer has loopback up, an interface Interface(i) ("veth0") with the
// address Address(i) (10.231.0.1, .2, ... /24) and a default route through
// it, so that sends to 255.255.255.255 leave by the veth. The addresses exist
// only inside the namespaces. Names carry the pid and a per-process counter,
// so parallel test runs never collide.
//
// The destructor kills every process still inside the namespaces (spawned
// programs, RunIn children and their descendants) and removes the
// namespaces, veths and bridge. Namespaces left by a test process that died
// before its destructor ran are removed by the next construction.
//
// Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN) and iproute2's ip. Check
// Available() first:
//     if (!NetworkNamespaces::Available())
//         GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
class NetworkNamespaces {
public:
    // A program running in a namespace. Its stdin and stdout are one stream
    // socket held here; stderr is the test's own. Killed (SIGKILL) and reaped
    // on destruction if still running.
    class Process {
    public:
        Process(pid_t aPid, int aSocket);
        ~Process();
        Process(const Process&) = delete;
        Process& operator=(const Process&) = delete;

        pid_t GetPid() const { return mPid; }

        // Writes all of aText to the program's stdin; false if it is gone.
        bool Write(std::string_view aText);
        // The program sees the end of its stdin.
        void CloseInput();
        // The next line of its stdout without the line feed; nothing when no
        // whole line arrived within aTimeout or the output ended. A last line
        // without a line feed is returned once the output has ended.
        std::optional<std::string> ReadLine(std::chrono::milliseconds aTimeout);
        // Its exit code (128 + signal number if a signal ended it); nothing if
        // it is still running after aTimeout.
        std::optional<int> Wait(std::chrono::milliseconds aTimeout);
        // SIGKILL and reap; returns the exit code as Wait does.
        int Kill();

    private:
        pid_t mPid;
        int mSocket;
        std::string mBuffered;
        bool mEnded = false;
        std::optional<int> mExitCode;
    };

    // Exit codes of RunIn that the function itself should not use.
    static constexpr int ExitSetnsFailed = 121;
    static constexpr int ExitThrew = 122;
    static constexpr int ExitTimedOut = 123;

    // Whether namespaces can be created here (tried once per process).
    static bool Available();
    // Why not, for the skip message; empty when Available().
    static const std::string& UnavailableReason();

    // Throws std::runtime_error, after removing what it had created, when a
    // step of the set-up fails.
    explicit NetworkNamespaces(std::size_t aCount);
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    std::size_t Count() const { return mNames.size(); }
    // The namespace of peer aIndex (as for `ip netns exec NAME`).
    const std::string& Name(std::size_t aIndex) const { return mNames.at(aIndex); }
    // "10.231.0.<aIndex + 1>"; empty with a single namespace.
    std::string Address(std::size_t aIndex) const;
    // "veth0" in every peer; empty with a single namespace.
    std::string Interface(std::size_t aIndex) const;
    std::string Netmask() const { return "255.255.255.0"; }
    std::string Broadcast() const { return "10.231.0.255"; }

    // Forks; the child enters namespace aName, runs aFunction and exits with
    // its result (only the low 8 bits reach the parent). Returns that exit
    // code, ExitSetnsFailed, ExitThrew (the exception's text goes to stderr),
    // 128 + signal number, or ExitTimedOut after killing a child that ran
    // longer than aTimeout. gtest assertions inside aFunction do not reach
    // the parent: report through the result and stderr. Fork from a thread
    // while no other thread of the test holds locks (no io_context running).
    int RunIn(const std::string& aName, const std::function<int()>& aFunction,
              std::chrono::milliseconds aTimeout = std::chrono::seconds(60));

    // RunIn in two steps, for several children at once: fork them all from
    // one thread with StartIn, then Collect each. Forking from several threads
    // at once can hand a child a lock that another thread held at that moment
    // (the sanitizers' allocator is not reset in a forked child), and such a
    // child never runs. Collect returns what RunIn would, killing the child if
    // it is still running at aDeadline.
    pid_t StartIn(const std::string& aName, const std::function<int()>& aFunction);
    static int Collect(pid_t aChild, std::chrono::steady_clock::time_point aDeadline);

    // Runs aFunction on a new thread of this process that has entered
    // namespace aName, and returns its result (or rethrows its exception).
    // Sockets created there stay in that namespace whichever thread uses them
    // later, so a test can hold a socket of each namespace itself.
    template <typename Function>
    static auto CallIn(const std::string& aName, Function&& aFunction) -> decltype(aFunction());

    // Starts aArgv (argv[0] looked up in PATH) inside namespace aName. The
    // program is killed if the test process dies. Call from the test's main
    // thread: the program is also killed when the calling thread ends. Throws
    // std::runtime_error if the program cannot be started.
    Process& Spawn(const std::string& aName, const std::vector<std::string>& aArgv);

private:
    // Runs aBody on a new thread inside namespace aName; rethrows what it threw.
    static void RunThreadIn(const std::string& aName, const std::function<void()>& aBody);

    void Create(std::size_t aCount);
    void Cleanup() noexcept;
    void KillRemaining() noexcept;

    std::string mPrefix;
    std::vector<std::string> mNames;
    // The bridge's namespace with three or more peers.
    std::string mBridge;
    // Every namespace created so far, for cleanup.
    std::vector<std::string> mCreated;
    std::list<Process> mProcesses;
};

template <typename Function>
auto NetworkNamespaces::CallIn(const std::string& aName, Function&& aFunction) -> decltype(aFunction()) {
    using Result = decltype(aFunction());
    if constexpr (std::is_void_v<Result>) {
        RunThreadIn(aName, [&] { aFunction(); });
    } else {
        std::optional<Result> result;
        RunThreadIn(aName, [&] { result.emplace(aFunction()); });
        return std::move(*result);
    }
}

} // namespace parvel::test
