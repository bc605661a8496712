#pragma once

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>

namespace UdpTests {

// Runs handlers on the calling thread until aDone holds or aLimit has passed;
// returns aDone's final value.
inline bool RunUntil(asio::io_context& aContext, const std::function<bool()>& aDone,
                     std::chrono::milliseconds aLimit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        aContext.restart();
        aContext.run_one_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

} // namespace UdpTests
