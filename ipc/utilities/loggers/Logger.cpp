/*
 * Builds the log's file, prefixes and buffered writes. Initialize picks the temporary folder,
 * opens a file named after the local time and then publishes stream and path under mWriteMutex,
 * the same lock that Write, Flush and GetFilePath take. A log statement first gets a prefix from
 * GetPrefix, which shortens the source path, and its finished line then reaches Write. Text stays
 * in the stream's buffer until Flush or until the stream empties it by itself.
 */
#include "ipc/utilities/loggers/Logger.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>
#include <thread>

#include <fmt/chrono.h>

namespace IPC::Utilities {

namespace {

std::string ThreadIdText() {
    std::ostringstream stream;
    // The classic locale keeps a global locale from putting digit grouping into the id.
    stream.imbue(std::locale::classic());
    stream << std::this_thread::get_id();
    return stream.str();
}

// Local time of now, whole milliseconds, printed as seconds with six decimals.
std::string LogFileName() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(time_point_cast<milliseconds>(system_clock::now()));
    const auto seconds = time_point_cast<std::chrono::seconds>(now);
    // At 5.123 seconds past the minute this is 123000, so the name ends in 05.123000.log.
    const auto micros = (now - seconds).count();
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return fmt::format("{:%Y-%m-%d--%H-%M-%S}.{:06}.log", local, micros);
}

} // namespace

Logger::Logger() : mRootFolders{"ipc", "parvel-module", "react-native-parvel-module"}, mOutputs(OutputFile) {}

std::filesystem::path Logger::GetTemporaryFolder(std::string* aProblem) {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (!error) {
        return folder;
    }
    // TMPDIR names a folder that is not there (or no folder at all): the log still has to go somewhere.
    if (aProblem != nullptr) {
        const char* named = std::getenv("TMPDIR");
        *aProblem = fmt::format("the temporary folder '{}' is not usable ({}), so /tmp is used instead",
                                named != nullptr ? named : "", error.message());
    }
    return "/tmp";
}

std::string Logger::GetFolder() {
    return (GetTemporaryFolder() / "parvel").string();
}

void Logger::Initialize() {
    if ((mOutputs & OutputFile) == 0) {
        return;
    }
    std::string problem;
    const auto folder = GetTemporaryFolder(&problem) / "parvel";
    // A failure here is not reported; the stream then fails to open, and Write drops lines because
    // good() is false.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto path = folder / LogFileName();
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    {
        // The lock ends before the Log call below, because Write takes the same non-recursive
        // mutex.
        std::lock_guard lock(mWriteMutex);
        mFile = std::move(file);
        mFilePath = path.string();
    }
    // Not through IPC_LOG: the instance is still being made.
    if (!problem.empty()) {
        Log(GetPrefix(SourceLocation::current()), "{}", problem);
    }
}

std::string Logger::GetFilePath() const {
    std::lock_guard lock(mWriteMutex);
    return mFilePath;
}

std::string Logger::ShortenPath(std::string_view aPath) const {
    const std::filesystem::path source(aPath);
    for (const auto& name : mRootFolders) {
        // Climbs from the file towards the root, so the matching folder nearest the file wins; the
        // order of mRootFolders decides between different names. For example,
        // /src/parvel-module/ipc/a.cpp becomes ../ipc/a.cpp, because "ipc" is tried first.
        for (auto anchor = source; anchor != anchor.root_path() && anchor.has_relative_path();
             anchor = anchor.parent_path()) {
            if (anchor.filename() != name) {
                continue;
            }
            const auto relative = source.lexically_relative(anchor);
            if (relative.empty() || *relative.begin() == "..") {
                break;
            }
            return "../" + name + "/" + relative.generic_string();
        }
    }
    return std::string(aPath);
}

std::string Logger::GetPrefix(const SourceLocation& aLocation) const {
    return fmt::format("PID: {} TID: {} {}({}:{})", ::getpid(), ThreadIdText(), ShortenPath(aLocation.file_name()),
                       aLocation.line(), aLocation.column());
}

void Logger::Write(std::string_view aText) {
    if ((mOutputs & OutputFile) == 0) {
        return;
    }
    // Held for the whole write, so lines from different threads do not mix.
    std::lock_guard lock(mWriteMutex);
    if (mFile && mFile->good()) {
        mFile->write(aText.data(), static_cast<std::streamsize>(aText.size()));
    }
}

void Logger::Flush() {
    std::lock_guard lock(mWriteMutex);
    if (mFile) {
        mFile->flush();
    }
}

} // namespace IPC::Utilities
