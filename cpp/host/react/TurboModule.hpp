#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "cpp/host/jsi/Value.hpp"
#include "cpp/host/react/AsyncEventEmitter.hpp"
#include "cpp/host/react/CallInvoker.hpp"

namespace facebook::react {

// Base of every native module. JavaScript sees a module as an object with one
// function per method and one subscribe function per event.
class TurboModule : public std::enable_shared_from_this<TurboModule> {
public:
    // Runs synchronously on the JavaScript thread with the arguments as passed
    // (count may be smaller or larger than argCount); whatever it throws
    // reaches the JavaScript caller.
    using MethodInvoker = jsi::Value (*)(jsi::Runtime& rt, TurboModule& turboModule, const jsi::Value* args,
                                         std::size_t count);

    struct MethodMetadata {
        std::size_t argCount;
        MethodInvoker invoker;
    };

    TurboModule(std::string name, std::shared_ptr<CallInvoker> jsInvoker);
    virtual ~TurboModule();

    TurboModule(const TurboModule&) = delete;
    TurboModule& operator=(const TurboModule&) = delete;

    const std::string& name() const noexcept { return name_; }
    const std::shared_ptr<CallInvoker>& jsInvoker() const noexcept { return jsInvoker_; }

    // A name in both tables is a method.
    const std::map<std::string, MethodMetadata>& methods() const noexcept { return methodMap_; }
    const std::map<std::string, std::shared_ptr<IAsyncEventEmitter>>& eventEmitters() const noexcept {
        return eventEmitterMap_;
    }

protected:
    const std::string name_;
    std::shared_ptr<CallInvoker> jsInvoker_;
    std::map<std::string, MethodMetadata> methodMap_;
    std::map<std::string, std::shared_ptr<IAsyncEventEmitter>> eventEmitterMap_;
};

} // namespace facebook::react
