#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/node/NodeApi.hpp"
#include "cpp/host/node/NodeCallInvoker.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace NQM::Host {

// The host in one Node environment: its runtime, its call invoker and the
// modules created in it. Install() puts on the addon's exports
//   TurboModuleRegistry: { get(name), getEnforcing(name) }
//   shutdown()
// get answers null for a name without factory, getEnforcing throws; both
// create a module once and answer the same object afterwards. shutdown (also
// run when the environment is torn down) drops pending tasks and destroys the
// modules, newest first; after it the registry throws.
class HostContext {
public:
    static void Install(Napi::Env aEnv, Napi::Object aExports);

    ~HostContext();

    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

private:
    struct Entry {
        std::string name;
        std::shared_ptr<facebook::react::TurboModule> module;
        Napi::ObjectReference object;
    };

    explicit HostContext(Napi::Env aEnv);

    Napi::Value GetModule(const Napi::CallbackInfo& aInfo, bool aEnforce);
    facebook::jsi::Object CreateModuleObject(const std::shared_ptr<facebook::react::TurboModule>& aModule);
    void Shutdown();

    facebook::jsi::Runtime mRuntime;
    std::shared_ptr<NodeCallInvoker> mInvoker;
    std::vector<Entry> mModules;
    bool mShutDown = false;
};

} // namespace NQM::Host
