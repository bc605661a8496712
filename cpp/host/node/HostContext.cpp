/*
 * Serves native modules to JavaScript and owns them until shutdown. Install exposes a registry
 * whose lookups run through GetModule: it returns the cached object, or finds a factory, creates
 * the module and wraps it in an object of emitters and host functions. Each cache entry pairs the
 * native module with a persistent reference to that object. Shutdown, called from JavaScript or by
 * the cleanup hook, empties the cache and ends the runtime's lifetime; after it, lookups fail.
 */
#include "cpp/host/node/HostContext.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cpp/host/jsi/Function.hpp"
#include "cpp/host/jsi/JSError.hpp"
#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/node/JavaScriptErrors.hpp"
#include "cpp/host/react/CxxModuleRegistry.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace NQM::Host {

using namespace facebook;

// Members are initialised in declaration order, so mRuntime has to be declared before mInvoker,
// which is created from it.
HostContext::HostContext(Napi::Env aEnv) : mRuntime(aEnv), mInvoker(NodeCallInvoker::Create(mRuntime)) {}

HostContext::~HostContext() {
    // Normally the cleanup hook has shut down already. If not, Node has freed
    // every reference by now: nothing of ours may touch one again.
    mRuntime.invalidate();
    for (auto& entry : mModules) {
        entry.object.SuppressDestruct();
    }
}

void HostContext::Install(Napi::Env aEnv, Napi::Object aExports) {
    auto* context = new HostContext(aEnv);
    // The environment owns the context from here on and deletes it at teardown, which is why the
    // callbacks below can capture a bare pointer.
    aEnv.SetInstanceData<HostContext>(context);
    // Cleanup hooks run in reverse order of registration, so this one runs
    // while the environment and the thread-safe function are still whole.
    napi_add_env_cleanup_hook(
        aEnv, [](void* aContext) { static_cast<HostContext*>(aContext)->Shutdown(); }, context);

    auto registry = Napi::Object::New(aEnv);
    registry.Set(
        "get",
        Napi::Function::New(
            aEnv, [context](const Napi::CallbackInfo& aInfo) { return context->GetModule(aInfo, false); }, "get"));
    registry.Set("getEnforcing",
                 Napi::Function::New(
                     aEnv, [context](const Napi::CallbackInfo& aInfo) { return context->GetModule(aInfo, true); },
                     "getEnforcing"));
    aExports.Set("TurboModuleRegistry", registry);
    aExports.Set("shutdown", Napi::Function::New(
                                 aEnv, [context](const Napi::CallbackInfo&) { context->Shutdown(); }, "shutdown"));
}

Napi::Value HostContext::GetModule(const Napi::CallbackInfo& aInfo, bool aEnforce) {
    const Napi::Env env = aInfo.Env();
    try {
        // A missing or non-string name throws JSIException, so JavaScript sees a TypeError; the
        // failures below use JSError and arrive as Error.
        if (aInfo.Length() < 1 || !aInfo[0].IsString()) {
            throw jsi::JSIException("The module name must be a string");
        }
        const std::string name = aInfo[0].As<Napi::String>().Utf8Value();
        // This must come before the lookup. Shutdown empties the cache and does its work once, so
        // a later request would otherwise create a module that it never destroys.
        if (mShutDown) {
            throw jsi::JSError(mRuntime, fmt::format("Module '{}' asked for after the host was shut down", name));
        }
        const auto cached =
            std::find_if(mModules.begin(), mModules.end(), [&name](const Entry& entry) { return entry.name == name; });
        // One module exists per name: asking for the same name twice returns the same JavaScript
        // object, and the factory is not run again.
        if (cached != mModules.end()) {
            return cached->object.Value();
        }
        const auto factory = react::CxxModuleRegistry::find(name);
        if (!factory) {
            if (aEnforce) {
                throw jsi::JSError(mRuntime,
                                   fmt::format("TurboModuleRegistry.getEnforcing(...): '{}' is not registered", name));
            }
            return env.Null();
        }
        auto module = factory(mInvoker);
        if (!module) {
            throw jsi::JSError(mRuntime, fmt::format("The factory of module '{}' made no module", name));
        }
        const jsi::Object object = CreateModuleObject(module);
        const Napi::Object value(env, object.handle());
        // Stored only once the object is complete, so a throw while building it leaves no
        // half-made entry and the next request starts afresh. The persistent reference keeps the
        // object from being collected while cached.
        mModules.push_back({name, std::move(module), Napi::Persistent(value)});
        return value;
    } catch (...) {
        JavaScriptErrors::Throw(env, std::current_exception());
        return Napi::Value();
    }
}

jsi::Object HostContext::CreateModuleObject(const std::shared_ptr<react::TurboModule>& aModule) {
    jsi::Object object(mRuntime);
    // Emitters are set before methods, so a method with the same name as an emitter would replace
    // it.
    for (const auto& [eventName, emitter] : aModule->eventEmitters()) {
        object.setProperty(mRuntime, eventName.c_str(), emitter->get(mRuntime, aModule->jsInvoker()));
    }
    // Methods hold the module weakly: once it is destroyed, a call fails
    // instead of reaching freed memory.
    std::weak_ptr<react::TurboModule> weakModule = aModule;
    for (const auto& [methodName, metadata] : aModule->methods()) {
        // The metadata and module name are captured by value because the function may outlive the
        // module they came from.
        auto method = [weakModule, metadata, moduleName = aModule->name()](jsi::Runtime& rt, const jsi::Value&,
                                                                           const jsi::Value* args, std::size_t count) {
            // The locked pointer keeps the module alive until the invoker returns, even if the
            // method itself triggers Shutdown.
            const auto module = weakModule.lock();
            if (!module) {
                throw jsi::JSError(rt, fmt::format("Module '{}' no longer exists", moduleName));
            }
            return metadata.invoker(rt, *module, args, count);
        };
        // argCount does not limit calls: createFromHostFunction ignores it, and the invoker
        // receives the actual argument count.
        object.setProperty(mRuntime, methodName.c_str(),
                           jsi::Function::createFromHostFunction(
                               mRuntime, methodName, static_cast<unsigned>(metadata.argCount), std::move(method)));
    }
    return object;
}

void HostContext::Shutdown() {
    if (mShutDown) {
        return;
    }
    // Set before any teardown, so a nested call, for instance from a module's destructor, returns
    // at once and GetModule already refuses requests.
    mShutDown = true;
    mInvoker->Close();
    // Modules go in reverse order of creation: with A made before B, B is destroyed first. Each
    // entry leaves the vector before its module is released, so code run by the destructor finds
    // the cache consistent.
    while (!mModules.empty()) {
        auto entry = std::move(mModules.back());
        mModules.pop_back();
        entry.object.Reset();
        IPC_LOG("Destroying module '{}'", entry.name);
        // This drops the cache's ownership; a module locked by a running method lives until that
        // call ends.
        entry.module.reset();
    }
    // Comes last, so lifetime() has not expired while module destructors run.
    mRuntime.invalidate();
}

} // namespace NQM::Host
