#pragma once

#include <memory>
#include <mutex>

#include "ipc/utilities/patterns/UnCopyable.hpp"
#include "ipc/utilities/patterns/UnMoveable.hpp"

namespace IPC::Utilities::Patterns {

// One lazily created instance of T per process. T derives from Singleton<T>
// and befriends it so that the constructor may stay private.
template <typename T>
class Singleton : public UnCopyable, public UnMoveable {
public:
    ~Singleton() override = default;

    static T& GetInstance() {
        std::call_once(mOnceFlag, [] {
            mInstance.reset(new T());
            mInstance->Initialize();
        });
        return *mInstance;
    }

    virtual void Initialize() {}
    virtual void Deinitialize() {}

protected:
    Singleton() = default;

private:
    static inline std::unique_ptr<T> mInstance;
    static inline std::once_flag mOnceFlag;
};

} // namespace IPC::Utilities::Patterns
