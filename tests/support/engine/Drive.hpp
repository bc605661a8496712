#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <asio/io_context.hpp>

namespace Parvel::Testing {

// Runs handlers of aContext on the calling thread until aDone() holds or aTimeout passes.
// An exception that escapes a handler is counted and the loop goes on, as the I/O
// workers' guard does. Returns whether aDone() held.
class Driver {
public:
    explicit Driver(asio::io_context& aContext) : mContext(aContext) {}

    bool Until(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    // Runs whatever is ready for aDuration; for checks that something does not happen.
    void For(std::chrono::milliseconds aDuration);

    std::size_t GetEscapedExceptions() const { return mEscaped; }
    const std::string& GetLastEscaped() const { return mLastEscaped; }

private:
    void RunOne(std::chrono::milliseconds aSlice);

    asio::io_context& mContext;
    std::size_t mEscaped = 0;
    std::string mLastEscaped;
};

} // namespace Parvel::Testing
