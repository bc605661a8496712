/*
 * Gives each thread its own T, built and initialized on that thread's first GetInstance call and
 * reused by its later calls.
 */
#pragma once

#include <memory>
#include <mutex>

#include "ipc/utilities/patterns/UnCopyable.hpp"
#include "ipc/utilities/patterns/UnMoveable.hpp"

namespace IPC::Utilities::Patterns {

// One lazily created instance of T per thread, destroyed when its thread ends.
template <typename T>
class SingletonThread : public UnCopyable, public UnMoveable {
public:
    ~SingletonThread() override = default;

    static T& GetInstance() {
        std::call_once(mOnceFlag, [] {
            mInstance.reset(new T());
            // Runs inside call_once, so T's Initialize must not call GetInstance itself.
            mInstance->Initialize();
        });
        return *mInstance;
    }

    virtual void Initialize() {}
    virtual void Deinitialize() {}

protected:
    SingletonThread() = default;

private:
    static inline thread_local std::unique_ptr<T> mInstance;
    // Thread-local like mInstance; a shared flag would leave the pointer null in later threads.
    static inline thread_local std::once_flag mOnceFlag;
};

} // namespace IPC::Utilities::Patterns
