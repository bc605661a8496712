#pragma once

#include <cstdint>
#include <memory>

#include <asio/io_context.hpp>

#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Wrappers {

// Owns the engine's io_context and runs it on a pool of guarded worker threads.
class IOContext : public Utilities::Patterns::UnCopyable {
public:
    explicit IOContext(std::uint8_t aThreadCount);
    ~IOContext() override;

    asio::io_context& GetContext();

    // Starts the workers and blocks until every one of them has ended. There is
    // no work guard: with nothing pending, the workers end at once.
    void Run();

    // Makes every run() return after its current handler; the context stays stopped.
    void Stop();

private:
    std::unique_ptr<asio::io_context> mContext;
    std::uint8_t mThreadCount;
};

} // namespace IPC::Wrappers
