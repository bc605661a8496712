#pragma once

#include <chrono>
#include <functional>

#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

namespace TcpTest {

// Runs handlers on the calling thread until aDone holds or aLimit has passed;
// returns whether aDone held.
inline bool DriveUntil(asio::io_context& aContext, const std::function<bool()>& aDone,
                       std::chrono::milliseconds aLimit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (aContext.stopped()) {
            aContext.restart();
        }
        aContext.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reads exactly aCount bytes from a plain socket, driving aContext meanwhile; the
// error that ended the read instead, if any, goes to aError.
inline std::optional<std::vector<std::uint8_t>> ReadExactly(asio::io_context& aContext, asio::ip::tcp::socket& aSocket,
                                                            std::size_t aCount, std::error_code* aError = nullptr) {
    auto bytes = std::vector<std::uint8_t>(aCount);
    bool done = false;
    std::error_code error;
    asio::async_read(aSocket, asio::buffer(bytes), [&](std::error_code aEnd, std::size_t) {
        error = aEnd;
        done = true;
    });
    if (!DriveUntil(aContext, [&] { return done; })) {
        aSocket.cancel();
        DriveUntil(aContext, [&] { return done; });
        error = std::make_error_code(std::errc::timed_out);
    }
    if (aError != nullptr) {
        *aError = error;
    }
    if (error) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace TcpTest
