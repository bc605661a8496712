#pragma once

#include <functional>
#include <memory>

#include "cpp/host/jsi/Runtime.hpp"

namespace facebook::react {

using CallFunc = std::function<void(jsi::Runtime& rt)>;

// The door to the JavaScript thread.
class CallInvoker {
public:
    virtual ~CallInvoker() = default;

    // Callable from any thread. The task runs later on the JavaScript thread,
    // never inside this call, in the order of posting. Tasks still pending when
    // the runtime is torn down are destroyed without running; posts after that
    // are dropped.
    virtual void invokeAsync(CallFunc&& func) = 0;

    // While any returned token is held, the host keeps running (a Node process
    // does not exit for want of work). Take it on the JavaScript thread to be
    // sure that it counts at once; it may be released on any thread.
    [[nodiscard]] virtual std::shared_ptr<void> keepAlive() = 0;
};

} // namespace facebook::react
