// The engine's headless peer: runs the I/O context on one worker per hardware
// thread until SIGINT or SIGTERM.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <asio/signal_set.hpp>

#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/times/Timer.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

constexpr std::chrono::milliseconds HeartbeatInterval{5000};

std::uint8_t WorkerCount() {
    return static_cast<std::uint8_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 255u));
}

} // namespace

int main() {
    using IPC::Utilities::Logger;

    const auto workers = WorkerCount();
    IPC::Wrappers::IOContext context(workers);
    IPC_LOG("parvel-peer started with {} I/O threads", workers);

    std::uint64_t beats = 0;
    IPC::Utilities::Times::Timer heartbeat(
        context, HeartbeatInterval,
        [&beats] {
            IPC_LOG("heartbeat {}", ++beats);
            Logger::GetInstance().Flush();
        },
        false);
    heartbeat.Start(false);

    // From here on the signal set owns SIGTERM, so a termination request stops the
    // peer instead of being reported as a crash.
    asio::signal_set signals(context.GetContext(), SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code& aErrorCode, int aSignal) {
        if (aErrorCode) {
            IPC_LOG("{}", aErrorCode);
        } else {
            IPC_LOG("parvel-peer stopping on signal {}", aSignal);
        }
        heartbeat.Cancel();
        context.Stop();
    });

    Logger::GetInstance().Flush();
    // Printed once the peer is ready to be stopped by a signal.
    std::printf("%s\n", Logger::GetInstance().GetFilePath().c_str());
    std::fflush(stdout);
    context.Run();

    IPC_LOG("parvel-peer stopped");
    Logger::GetInstance().Flush();
    return 0;
}
