/*
 * Turns a JSON value into one newline-ended line before taking the lock, then holds the lock until
 * the descriptor has taken every byte or refused, so lines from different threads stay whole.
 */
#include "tools/parvel-peer/LineWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace Tools::Peer {

LineWriter::LineWriter(int aDescriptor) : mDescriptor(aDescriptor) {}

void LineWriter::Write(const Json& aLine) {
    auto text = ToLine(aLine);
    text += '\n';
    std::lock_guard lock(mMutex);
    const char* data = text.data();
    auto left = text.size();
    while (left > 0) {
        const auto written = ::write(mDescriptor, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        // A write may take just part of the text: 10 of 30 bytes leaves 20 for the next pass.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::int64_t LineWriter::Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace Tools::Peer
