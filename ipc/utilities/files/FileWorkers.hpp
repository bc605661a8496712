#pragma once

#include <cstddef>
#include <exception>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace IPC::Utilities::Files {

// A few threads for the blocking file calls (open, pread, pwrite), so that a slow disk never holds up an I/O
// thread: a job runs here, and its completion is posted back to the executor of the caller (a connection's
// strand, say). Destroying the workers waits for the jobs that are running; jobs not yet started are dropped.
class FileWorkers {
public:
    static constexpr std::size_t DefaultThreads = 2;

    explicit FileWorkers(std::size_t aThreads = DefaultThreads) : mPool(aThreads) {}
    ~FileWorkers() { Join(); }

    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    // Runs aJob() here, then aDone(result) on aExecutor. An exception from aJob is rethrown on aExecutor, where
    // the I/O thread's guard records it.
    template <typename Executor, typename Job, typename Done>
    void Run(const Executor& aExecutor, Job&& aJob, Done&& aDone) {
        asio::post(mPool, [executor = aExecutor, job = std::forward<Job>(aJob),
                           done = std::forward<Done>(aDone)]() mutable {
            try {
                auto result = job();
                asio::post(executor,
                           [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
            } catch (...) {
                asio::post(executor, [failure = std::current_exception()] { std::rethrow_exception(failure); });
            }
        });
    }

    // Waits for the running jobs and drops the others; nothing runs here afterwards. An owner whose jobs use its
    // other members calls this first in its destructor.
    void Join() {
        mPool.stop();
        mPool.join();
    }

    // For a job without a completion.
    asio::thread_pool& GetPool() { return mPool; }

private:
    asio::thread_pool mPool;
};

} // namespace IPC::Utilities::Files
