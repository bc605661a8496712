#pragma once

#include <chrono>
#include <cstdint>

namespace IPC::Networking::Messages::Contents {

// Milliseconds since the Unix epoch, the timestamp of texts and file announcements.
inline std::uint64_t NowMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace IPC::Networking::Messages::Contents
