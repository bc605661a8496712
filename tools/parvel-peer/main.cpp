// The engine's headless peer: one engine, driven by JSON commands on standard input, reporting its events and
// the commands' results as JSON lines on standard output. See README.md, "The headless peer".
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerNetwork.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/threads/Thread.hpp"
#include "tools/parvel-peer/CommandRunner.hpp"
#include "tools/parvel-peer/EventPrinter.hpp"
#include "tools/parvel-peer/InputLines.hpp"
#include "tools/parvel-peer/LineWriter.hpp"

namespace {

using Tools::Peer::Json;

constexpr std::uint64_t ChunkSizeStart = 2097152;
constexpr std::uint64_t ChunkSizeStop = 10485760;

// A fixed chunk size (floor = ceiling) switches the adaptive sizing off: benchmarks compare the two.
IPC::Networking::Configuration MakeConfiguration(std::optional<std::uint64_t> aFixedChunkSize) {
    using namespace std::chrono_literals;
    // With a fixed size both bounds get the same value, for example 65536 and 65536; without one
    // they are 2097152 and 10485760.
    return IPC::Networking::Configuration(32406, 32404, 32405, 5s, 60s, aFixedChunkSize.value_or(ChunkSizeStart),
                                          aFixedChunkSize.value_or(ChunkSizeStop), "Ping?", "Pong!");
}

// A chunk size in bytes, from 64 KiB up to the adaptive sizing's ceiling.
std::optional<std::uint64_t> ParseChunkSize(std::string_view aText) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    // The end check refuses trailing text: "65536x" parses as 65536 but stops at the x. Empty
    // text, a sign and a number too large for 64 bits come back as errors.
    if (error != std::errc() || end != aText.data() + aText.size() || value < 65536 || value > ChunkSizeStop) {
        return std::nullopt;
    }
    return value;
}

// An empty line is blank too, and the carriage return is in the set so that an empty line ended by
// CR LF also counts.
bool IsBlank(std::string_view aLine) {
    return aLine.find_first_not_of(" \t\r") == std::string_view::npos;
}

} // namespace

int main(int aCount, char** aArguments) {
    using IPC::Utilities::Logger;
    using Tools::Peer::LineWriter;

    // Options: --config DIR turns encryption on with the identity and known keys kept in DIR;
    // --require-encryption (with --config) refuses plaintext; --chunk-size BYTES sends every chunk at that size.
    std::string securityFolder;
    bool requireEncryption = false;
    std::optional<std::uint64_t> fixedChunkSize;
    bool usage = false;
    for (int i = 1; i < aCount; ++i) {
        const std::string_view option(aArguments[i]);
        if (option == "--config" && i + 1 < aCount && aArguments[i + 1][0] != '\0') {
            securityFolder = aArguments[++i];
        } else if (option == "--require-encryption") {
            requireEncryption = true;
        } else if (option == "--chunk-size" && i + 1 < aCount && (fixedChunkSize = ParseChunkSize(aArguments[i + 1]))) {
            // The condition has already parsed the value after the option, so it is stepped over
            // here. A size such as 65535 makes the condition false and falls through to the usage
            // branch.
            ++i;
        } else {
            usage = true;
        }
    }
    // Checked after the loop, so --require-encryption may stand before or after --config.
    if (usage || (requireEncryption && securityFolder.empty())) {
        std::fprintf(stderr,
                     "usage: %s [--config DIR [--require-encryption]] [--chunk-size BYTES]\n  commands as JSON lines on standard input; "
                     "see README.md\n",
                     aArguments[0]);
        return 2;
    }

    // SIGINT and SIGTERM are taken from a signalfd by the input loop: blocked here, before any thread exists,
    // they stay blocked in every thread the engine starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // A reader of our output that went away must not end the peer.
    ::signal(SIGPIPE, SIG_IGN);

    // The writer and the printer are declared before the engine, so they outlive it on every way
    // out of main.
    LineWriter writer(STDOUT_FILENO);
    Tools::Peer::EventPrinter printer(writer);
    auto configuration = MakeConfiguration(fixedChunkSize);
    if (!securityFolder.empty()) {
        using Encryption = IPC::Networking::Configuration::Encryption;
        configuration.SetSecurity(securityFolder, requireEncryption ? Encryption::Required : Encryption::Preferred);
    }

    // The optional lets the constructor run inside the try block and lets the shutdown below
    // destroy the engine before the last line is written.
    std::optional<IPC::Networking::Managers::ManagerNetwork> network;
    try {
        network.emplace(printer, configuration);
    } catch (const std::exception& aError) {
        auto line = Tools::Peer::EventPrinter::EventLine("Failed");
        line["error"] = aError.what();
        writer.Write(line);
        std::fprintf(stderr, "parvel-peer: cannot start the engine: %s\n", aError.what());
        return 1;
    }

    // Declared after the engine, whose Run() it calls through a reference, so that leaving main
    // early would still destroy the thread object first.
    std::optional<IPC::Utilities::Thread> runThread;
    runThread.emplace([&network] { network->Run(); }, false);
    IPC_LOG("parvel-peer started");
    Logger::GetInstance().Flush();
    auto ready = Tools::Peer::EventPrinter::EventLine("Ready");
    ready["pid"] = static_cast<long>(::getpid());
    ready["log"] = Logger::GetInstance().GetFilePath();
    writer.Write(ready);

    Tools::Peer::CommandRunner runner(*network);
    Tools::Peer::InputLines input;
    // One read can carry several lines, so the stop request is tested for each: lines that follow
    // a Stop command in the same buffer are dropped without a result. A line without a value
    // stands for one over the length limit and is answered with an error, and the loop goes on.
    const auto onLine = [&](std::optional<std::string_view> aLine) {
        if (runner.IsStopRequested()) {
            return;
        }
        if (!aLine) {
            writer.Write(
                Tools::Peer::CommandLine{}.Error(fmt::format("line longer than {} bytes", input.GetMaxLength())));
        } else if (!IsBlank(*aLine)) {
            writer.Write(runner.Handle(*aLine));
        }
    };

    std::string reason = "end of input";
    bool inputOpen = true;
    while (inputOpen && !runner.IsStopRequested()) {
        pollfd descriptors[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        // Waits without a timeout. When signalfd failed, its descriptor is -1 and just standard
        // input is polled.
        const int count = ::poll(descriptors, signals >= 0 ? 2 : 1, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = fmt::format("poll: {}", std::strerror(errno));
            break;
        }
        // Signals are looked at before input, so when both are ready the peer stops and leaves the
        // waiting commands unread. SIGTERM gives the reason "signal 15" on Linux.
        if (signals >= 0 && (descriptors[1].revents & POLLIN) != 0) {
            signalfd_siginfo information{};
            if (::read(signals, &information, sizeof(information)) == sizeof(information)) {
                reason = fmt::format("signal {}", information.ssi_signo);
                break;
            }
        }
        // A closed pipe may report POLLHUP without POLLIN. Reading in that case too lets read()
        // return 0 and end the loop; otherwise poll would return at once again and again.
        if ((descriptors[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            char buffer[65536];
            const auto got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                // Finish gets the same callback as Feed, so a line it hands over at the end is
                // still run and answered before the loop ends.
                input.Finish(onLine);
                inputOpen = false;
                continue;
            }
            input.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), onLine);
        }
    }
    // Tested after the loop because a Stop command can also arrive in the last input, where the
    // reason would otherwise remain "end of input".
    if (runner.IsStopRequested()) {
        reason = "Stop command";
    }

    IPC_LOG("parvel-peer stopping on {}", reason);
    // The order matters: the engine is told to stop while its thread still exists, then the thread
    // object goes, and last the engine that the thread's function refers to.
    network->Stop();
    runThread.reset();
    network.reset();
    IPC_LOG("parvel-peer stopped");
    Logger::GetInstance().Flush();
    // Written once the engine is destroyed, so a reader can take this line as the end of the
    // shutdown.
    auto stopped = Tools::Peer::EventPrinter::EventLine("Stopped");
    stopped["reason"] = reason;
    writer.Write(stopped);
    // End of input, a signal, a Stop command and a failed poll all exit with 0 and differ just in
    // the reason; 1 means the engine did not start and 2 means bad options.
    return 0;
}
