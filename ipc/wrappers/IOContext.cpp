#include "ipc/wrappers/IOContext.hpp"

#include <vector>

#include "ipc/utilities/threads/Thread.hpp"

namespace IPC::Wrappers {

IOContext::IOContext(std::uint8_t aThreadCount)
    : mContext(std::make_unique<asio::io_context>()), mThreadCount(aThreadCount) {}

IOContext::~IOContext() = default;

asio::io_context& IOContext::GetContext() {
    return *mContext;
}

void IOContext::Run() {
    std::vector<Utilities::Thread> workers(mThreadCount);
    for (auto& worker : workers) {
        // run() reports its own failures as std::system_error; an exception from a
        // handler leaves run() too, and the guard re-enters it after reporting.
        worker = Utilities::Thread([this] { mContext->run(); }, true);
    }
    // Destroying the list joins the workers, first one first.
}

void IOContext::Stop() {
    mContext->stop();
}

} // namespace IPC::Wrappers
