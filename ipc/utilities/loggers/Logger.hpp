#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ipc/utilities/loggers/ErrorCodeFormatter.hpp"
#include "ipc/utilities/loggers/SourceLocation.hpp"
#include "ipc/utilities/patterns/Singleton.hpp"

namespace IPC::Utilities {

// The process-wide log: one file per run in <temp>/parvel, one line per statement.
class Logger : public Patterns::Singleton<Logger> {
    friend class Patterns::Singleton<Logger>;

public:
    static constexpr std::uint8_t OutputFile = 4;

    void Initialize() override;

    std::string GetPrefix(const SourceLocation& aLocation) const;

    // With arguments, "{prefix}: {message}\n" becomes the format string for them;
    // without, the message is written as it is, braces and all.
    template <typename... Args> void Log(std::string_view aPrefix, std::string_view aMessage, Args&&... aArgs) {
        auto line = fmt::format("{}: {}\n", aPrefix, aMessage);
        if constexpr (sizeof...(Args) > 0) {
            line = fmt::vformat(line, fmt::make_format_args(aArgs...));
        }
        Write(line);
    }

    void Write(std::string_view aText);

    // Lines are buffered; this hands what is buffered to the file.
    void Flush();

    // The shortened form of a source path, as it appears in the prefix.
    std::string ShortenPath(std::string_view aPath) const;

    // The folder that holds the log and the crash log: <temp>/parvel.
    static std::string GetFolder();
    // The system's temporary folder, or /tmp when the one the environment names is not usable; aProblem then
    // says why.
    static std::filesystem::path GetTemporaryFolder(std::string* aProblem = nullptr);

    // The path of this run's log file; empty while no file target is open.
    std::string GetFilePath() const;

private:
    Logger();

    std::vector<std::string> mRootFolders;
    std::uint8_t mOutputs = 0;
    std::unique_ptr<std::ofstream> mFile;
    std::string mFilePath;
    mutable std::mutex mWriteMutex;
};

} // namespace IPC::Utilities

// One log statement: the logger, the caller's source location, the message.
#define IPC_LOG(...)                                                                                                   \
    ::IPC::Utilities::Logger::GetInstance().Log(                                                                       \
        ::IPC::Utilities::Logger::GetInstance().GetPrefix(::IPC::Utilities::SourceLocation::current()), __VA_ARGS__)
