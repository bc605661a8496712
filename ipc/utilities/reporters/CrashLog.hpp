#pragma once

#include <fstream>
#include <string>
#include <thread>

#include "ipc/utilities/reporters/CrashRecord.hpp"

namespace IPC::Utilities::Reporters {

// The crash log, opened for appending; each report is one insertion and a flush.
class CrashLog {
public:
    // An empty path means <logger folder>/crashes.log. A log that cannot be opened
    // stays failed and drops every report.
    explicit CrashLog(const std::string& aPath = {});

    // Appends one report, in the name of the calling thread.
    void Report(const CrashRecord& aRecord);
    // Appends one report in the name of aThread, for reports written on another
    // thread's behalf.
    void Report(const CrashRecord& aRecord, std::thread::id aThread);

    const CrashRecord& GetLast() const { return mLast; }
    bool IsOpen() const { return mStream.is_open() && mStream.good(); }

    static std::string GetDefaultPath();

private:
    std::ofstream mStream;
    CrashRecord mLast;
};

} // namespace IPC::Utilities::Reporters
