/*
 * Brings one event from native code to the JavaScript functions subscribed to it. get records the
 * invoker and the runtime in the shared State and returns the subscribe function, which stores
 * each listener under a new id. emit copies the current ids and posts a task; on the JavaScript
 * thread, deliver builds the value and looks each id up again before calling it. Until get has run
 * there is no invoker, so emit posts nothing. The mutex guards State's fields but is released
 * before the converter or a listener runs, so both may subscribe, remove or emit.
 */
#include "cpp/host/react/AsyncEventEmitter.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "cpp/host/jsi/Function.hpp"
#include "cpp/host/jsi/JSError.hpp"
#include "cpp/host/node/JavaScriptErrors.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::react {

// Shared with pending deliveries and subscription objects, which hold it
// weakly: once the emitter is gone they find nothing to do.
struct AsyncEventEmitter<jsi::Value>::State {
    struct Listener {
        std::uint64_t id;
        napi_ref function;
    };

    mutable std::mutex mutex;
    std::shared_ptr<CallInvoker> invoker;
    napi_env env = nullptr;
    std::thread::id jsThread;
    // Expires with the runtime; the destructor checks it before using env.
    std::weak_ptr<const void> runtimeLifetime;
    std::vector<Listener> listeners;
    // Ids are not reused, so a pending delivery or an old subscription cannot hit a listener added
    // later.
    std::uint64_t nextId = 1;
    bool alive = true;

    // The last owner is either the emitter or a call in progress that locked its weak pointer, so
    // this may run some time after the emitter is gone. A null env means that get never ran and
    // there are no listeners.
    ~State() {
        // References can only be dropped on the JavaScript thread of a live
        // runtime; otherwise the runtime frees them when it goes.
        if (env == nullptr || std::this_thread::get_id() != jsThread || runtimeLifetime.expired()) {
            return;
        }
        for (const auto& listener : listeners) {
            napi_delete_reference(env, listener.function);
        }
    }

    // Gives nullptr both for a removed listener and for a destroyed emitter. The reference still
    // belongs to State; deliver can use it after the lock is released because Remove also runs on
    // the JavaScript thread.
    napi_ref Find(std::uint64_t aId) const {
        std::lock_guard lock(mutex);
        if (!alive) {
            return nullptr;
        }
        const auto found =
            std::find_if(listeners.begin(), listeners.end(), [aId](const Listener& entry) { return entry.id == aId; });
        return found == listeners.end() ? nullptr : found->function;
    }

    // Takes the entry out under the lock and deletes the reference after it. A second call for the
    // same id finds no entry and returns, so the reference is deleted once.
    void Remove(std::uint64_t aId) {
        napi_ref function = nullptr;
        {
            std::lock_guard lock(mutex);
            const auto found = std::find_if(listeners.begin(), listeners.end(),
                                            [aId](const Listener& entry) { return entry.id == aId; });
            if (found == listeners.end()) {
                return;
            }
            function = found->function;
            listeners.erase(found);
        }
        napi_delete_reference(env, function);
    }
};

AsyncEventEmitter<jsi::Value>::AsyncEventEmitter() : state_(std::make_shared<State>()) {}

AsyncEventEmitter<jsi::Value>::~AsyncEventEmitter() {
    std::lock_guard lock(state_->mutex);
    // Expiry of the weak pointers is not enough: a delivery in progress holds State itself. With
    // this flag, Find stops it from calling the remaining listeners when one of them destroys the
    // emitter.
    state_->alive = false;
}

std::size_t AsyncEventEmitter<jsi::Value>::listenerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->listeners.size();
}

void AsyncEventEmitter<jsi::Value>::emit(Converter converter) {
    std::vector<std::uint64_t> ids;
    std::shared_ptr<CallInvoker> invoker;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->invoker || state_->listeners.empty()) {
            return;
        }
        // The ids fix who receives this event. If 1 and 2 are subscribed now, and 2 is removed and
        // 3 added before the task runs, only 1 is called.
        ids.reserve(state_->listeners.size());
        for (const auto& listener : state_->listeners) {
            ids.push_back(listener.id);
        }
        invoker = state_->invoker;
    }
    // Posted from a copy of the pointer after the lock is released, so State's mutex is not held
    // while the invoker takes its own.
    invoker->invokeAsync(
        [weakState = std::weak_ptr<State>(state_), ids = std::move(ids),
         converter = std::move(converter)](jsi::Runtime& rt) { deliver(rt, weakState, ids, converter); });
}

void AsyncEventEmitter<jsi::Value>::deliver(jsi::Runtime& rt, const std::weak_ptr<State>& weakState,
                                            const std::vector<std::uint64_t>& ids, const Converter& converter) {
    const auto state = weakState.lock();
    if (!state) {
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        if (!state->alive) {
            return;
        }
    }
    const napi_env env = rt.env();
    const jsi::Value value = converter(rt);
    // Every listener gets this same handle, so a change that one makes to an object value is seen
    // by the next.
    const napi_value argument = value.toHandle(rt);
    napi_value undefined = nullptr;
    NQM::Host::ThrowIfFailed(env, napi_get_undefined(env, &undefined));
    // A listener may remove others, or end the module, before their turn.
    for (const auto id : ids) {
        const napi_ref reference = state->Find(id);
        if (reference == nullptr) {
            continue;
        }
        napi_value function = nullptr;
        NQM::Host::ThrowIfFailed(env, napi_get_reference_value(env, reference, &function));
        napi_value result = nullptr;
        if (napi_call_function(env, undefined, function, 1, &argument, &result) != napi_ok) {
            try {
                // Error::New picks up the pending JavaScript exception and clears it, which lets
                // the loop go on to call the next listener.
                throw Napi::Error::New(env);
            } catch (...) {
                NQM::Host::JavaScriptErrors::ReportUncaught(env, std::current_exception());
            }
        }
    }
}

jsi::Object AsyncEventEmitter<jsi::Value>::get(jsi::Runtime& rt, const std::shared_ptr<CallInvoker>& jsInvoker) {
    {
        std::lock_guard lock(state_->mutex);
        state_->invoker = jsInvoker;
        state_->env = rt.env();
        state_->jsThread = rt.javaScriptThread();
        state_->runtimeLifetime = rt.lifetime();
    }
    std::weak_ptr<State> weakState = state_;
    auto subscribe = [weakState](jsi::Runtime& rt, const jsi::Value&, const jsi::Value* args,
                                 std::size_t count) -> jsi::Value {
        if (count < 1 || !args[0].isObject() || !args[0].asObject(rt).isFunction(rt)) {
            // ToJavaScript maps this exception to a TypeError, and the JSError for a vanished
            // module to a plain Error.
            throw jsi::JSIException("The listener must be a function");
        }
        const auto state = weakState.lock();
        if (!state) {
            throw jsi::JSError(rt, "The module of this event no longer exists");
        }
        napi_ref function = nullptr;
        // The initial count of 1 makes the reference strong, so the function is not collected
        // while subscribed. Subscribing one function twice gives two ids and two calls per event.
        NQM::Host::ThrowIfFailed(rt.env(), napi_create_reference(rt.env(), args[0].toHandle(rt), 1, &function));
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state->mutex);
            id = state->nextId++;
            state->listeners.push_back({id, function});
        }
        jsi::Object subscription(rt);
        subscription.setProperty(
            rt, "remove",
            jsi::Function::createFromHostFunction(
                rt, "remove", 0, [weakState, id](jsi::Runtime&, const jsi::Value&, const jsi::Value*, std::size_t) {
                    if (const auto state = weakState.lock()) {
                        state->Remove(id);
                    }
                    return jsi::Value();
                }));
        return subscription;
    };
    return jsi::Function::createFromHostFunction(rt, "addListener", 1, std::move(subscribe));
}

} // namespace facebook::react
