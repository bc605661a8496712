/*
 * Appends a plain-text report to a crash log for an exception record. The constructor settles the
 * path and opens the file; Report then combines the record's headline, the errno text, memory
 * usage from /proc/meminfo, a timestamp and the process and thread ids into one block. That block
 * is written in one go and flushed. When the log is not open, Report still remembers the record
 * but writes nothing.
 */
#include "ipc/utilities/reporters/CrashLog.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <locale>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Utilities::Reporters {

namespace {

struct MemoryFigures {
    std::uint64_t mPhysicalTotal = 0;
    std::uint64_t mPhysicalAvailable = 0;
    std::uint64_t mVirtualTotal = 0;
    std::uint64_t mVirtualAvailable = 0;
};

// Physical memory is RAM; virtual memory is RAM and swap together. Figures that
// cannot be read stay zero.
MemoryFigures QueryMemory() {
    std::uint64_t memTotal = 0;
    std::uint64_t memAvailable = 0;
    std::uint64_t swapTotal = 0;
    std::uint64_t swapFree = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    // Reads groups of name, number and unit, and ends at the first group that does not fit;
    // figures found by then are kept.
    while (meminfo >> key >> kilobytes >> unit) {
        const std::uint64_t bytes = kilobytes * 1024;
        if (key == "MemTotal:") {
            memTotal = bytes;
        } else if (key == "MemAvailable:") {
            memAvailable = bytes;
        } else if (key == "SwapTotal:") {
            swapTotal = bytes;
        } else if (key == "SwapFree:") {
            swapFree = bytes;
        }
    }
    return {memTotal, memAvailable, memTotal + swapTotal, memAvailable + swapFree};
}

std::uint8_t UsagePercent(std::uint64_t aAvailable, std::uint64_t aTotal) {
    // The total is zero when /proc/meminfo could not be read, and dividing by it must be avoided.
    if (aTotal == 0) {
        return 0;
    }
    // Divides as doubles, since integer division would give 0 for a partly used memory. With 4 of
    // 16 GB available this yields 75; the cast below cuts off any fraction.
    const double used = (1.0 - static_cast<double>(aAvailable) / static_cast<double>(aTotal)) * 100.0;
    return static_cast<std::uint8_t>(static_cast<int>(used));
}

std::string Headline(const CrashRecord& aRecord) {
    // Null when mWhat holds something other than a string; the headline then leaves the message
    // out, and is empty if mFrom is empty too.
    const auto* message = std::get_if<std::string>(&aRecord.mWhat);
    if (!aRecord.mFrom.empty()) {
        return message != nullptr
                   ? fmt::format("Caught unhandled exception from {} with message {}", aRecord.mFrom, *message)
                   : fmt::format("Caught unhandled exception from {}", aRecord.mFrom);
    }
    return message != nullptr ? fmt::format("Caught unhandled exception with message {}", *message) : std::string();
}

std::string ThreadIdText(std::thread::id aThread) {
    std::ostringstream stream;
    // Keeps digit grouping of a global locale out of the id.
    stream.imbue(std::locale::classic());
    stream << aThread;
    return stream.str();
}

// Local wall-clock time, whole milliseconds, seconds printed with six decimals.
std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto seconds = time_point_cast<std::chrono::seconds>(now);
    // The remainder below one second, in microseconds: 7 ms gives 7000, padded to 007000.
    const auto micros = duration_cast<microseconds>(now - seconds).count();
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return fmt::format("{:%H:%M:%S}.{:06} {:%m/%d/%Y}", local, micros, local);
}

} // namespace

CrashLog::CrashLog(const std::string& aPath) {
    std::filesystem::path path = aPath;
    if (path.empty()) {
        try {
            path = GetDefaultPath();
            std::error_code ignored;
            // Done for the default path alone; the folder of a path given by the caller must
            // already exist.
            std::filesystem::create_directories(path.parent_path(), ignored);
        } catch (const std::exception&) {
            // No temporary directory: the log stays closed and drops its reports.
            mStream.setstate(std::ios::failbit);
            return;
        }
    }
    // Append mode keeps the reports already in the file.
    mStream.open(path, std::ios::out | std::ios::app);
}

std::string CrashLog::GetDefaultPath() {
    // GetFolder is static, so finding the path does not create the Logger instance.
    return (std::filesystem::path(Logger::GetFolder()) / "crashes.log").string();
}

void CrashLog::Report(const CrashRecord& aRecord) {
    Report(aRecord, std::this_thread::get_id());
}

void CrashLog::Report(const CrashRecord& aRecord, std::thread::id aThread) {
    // Read before anything else, because the allocations and file reads below may overwrite errno.
    const int error = errno;
    mLast = aRecord;
    if (!IsOpen()) {
        return;
    }
    const auto system = fmt::format("exception string = {}, exception code = {}", std::strerror(error), error);
    // Shifting these byte counts right by 20 bits gives the MB shown: 8589934592 becomes 8192.
    const auto memory = QueryMemory();
    const auto text =
        fmt::format("{}, {}\nPhysical memory usage: {} % out of {} MB.\nVirtual memory usage: {} % out of {} MB.",
                    Headline(aRecord), system, UsagePercent(memory.mPhysicalAvailable, memory.mPhysicalTotal),
                    memory.mPhysicalTotal >> 20, UsagePercent(memory.mVirtualAvailable, memory.mVirtualTotal),
                    memory.mVirtualTotal >> 20);
    const auto report =
        fmt::format("Timestamp: {}, PID: {}, TID: {}:\n{}\n\n", TimeStamp(), ::getpid(), ThreadIdText(aThread), text);
    mStream.write(report.data(), static_cast<std::streamsize>(report.size()));
    // Hands the report to the system at once, so it is not lost in the stream's buffer if the
    // process ends abruptly.
    mStream.flush();
}

} // namespace IPC::Utilities::Reporters
