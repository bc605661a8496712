#pragma once

#include <cstdint>
#include <mutex>

#include "tools/parvel-peer/JsonRecords.hpp"

namespace Tools::Peer {

// Writes whole JSON lines to one descriptor; events from the I/O workers and command results from the main
// thread never interleave within a line.
class LineWriter {
public:
    explicit LineWriter(int aDescriptor);

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Gone readers are not an error: the line is dropped.
    void Write(const Json& aLine);

    // Microseconds of the monotonic clock, comparable between processes on one machine.
    static std::int64_t Now();

private:
    int mDescriptor;
    std::mutex mMutex;
};

} // namespace Tools::Peer
