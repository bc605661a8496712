#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "ipc/utilities/reporters/CrashLog.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace ParvelTest {

// Polls aCondition until it holds or aTimeout has passed; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& aCondition,
                      std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return aCondition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string ReadFile(const std::filesystem::path& aPath) {
    std::ifstream in(aPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reports of a crash log, each with its trailing empty line.
inline std::vector<std::string> ReadCrashReports(const std::string& aPath = {}) {
    const auto text = ReadFile(aPath.empty() ? IPC::Utilities::Reporters::CrashLog::GetDefaultPath() : aPath);
    std::vector<std::string> reports;
    std::size_t begin = 0;
    for (auto end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n", begin)) {
        reports.push_back(text.substr(begin, end + 2 - begin));
        begin = end + 2;
    }
    return reports;
}

// The reports appended to the default crash log since aBefore was read.
inline std::vector<std::string> NewCrashReports(const std::vector<std::string>& aBefore) {
    auto after = ReadCrashReports();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(aBefore.size(), after.size())));
    return after;
}

inline std::string ThreadIdText(std::thread::id aThread = std::this_thread::get_id()) {
    std::ostringstream text;
    text << aThread;
    return text.str();
}

// An IOContext served by its workers until the fixture is destroyed; a work guard
// keeps the workers in run() while nothing else is pending.
class RunningContext {
public:
    explicit RunningContext(std::uint8_t aThreads = 2)
        : mContext(aThreads), mGuard(asio::make_work_guard(mContext.GetContext())),
          mRunner([this] { mContext.Run(); }) {}

    ~RunningContext() {
        mGuard.reset();
        mContext.Stop();
        mRunner.join();
    }

    IPC::Wrappers::IOContext& Get() { return mContext; }

private:
    IPC::Wrappers::IOContext mContext;
    asio::executor_work_guard<asio::io_context::executor_type> mGuard;
    std::thread mRunner;
};

} // namespace ParvelTest
