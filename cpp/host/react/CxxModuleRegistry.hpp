#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cpp/host/react/CallInvoker.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace facebook::react {

using CxxModuleFactory = std::function<std::shared_ptr<TurboModule>(std::shared_ptr<CallInvoker> jsInvoker)>;

// The process-wide map from module name to factory. The host calls a module's
// factory, on the JavaScript thread, the first time JavaScript asks for the
// module in a runtime; the module then lives as long as that runtime.
class CxxModuleRegistry {
public:
    CxxModuleRegistry() = delete;

    // Registering a name again replaces its factory. Callable from any thread.
    static void add(std::string name, CxxModuleFactory factory);

    // An empty function for an unknown name.
    static CxxModuleFactory find(const std::string& name);
};

inline void registerCxxModuleToGlobalModuleMap(std::string name, CxxModuleFactory factory) {
    CxxModuleRegistry::add(std::move(name), std::move(factory));
}

} // namespace facebook::react
