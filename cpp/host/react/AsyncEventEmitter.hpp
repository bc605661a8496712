#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/jsi/Value.hpp"
#include "cpp/host/react/CallInvoker.hpp"

namespace facebook::react {

class IAsyncEventEmitter {
public:
    virtual ~IAsyncEventEmitter() = default;

    // The function that JavaScript calls with a listener; it answers with a
    // subscription object whose "remove" unsubscribes (again is harmless).
    // Deliveries go through the given invoker.
    virtual jsi::Object get(jsi::Runtime& rt, const std::shared_ptr<CallInvoker>& jsInvoker) = 0;
};

template <typename... Args> class AsyncEventEmitter;

// One event of a module.
template <> class AsyncEventEmitter<jsi::Value> : public IAsyncEventEmitter {
public:
    using Converter = std::function<jsi::Value(jsi::Runtime& rt)>;

    AsyncEventEmitter();
    ~AsyncEventEmitter() override;

    AsyncEventEmitter(const AsyncEventEmitter&) = delete;
    AsyncEventEmitter& operator=(const AsyncEventEmitter&) = delete;

    // Callable from any thread. Later, on the JavaScript thread, the converter
    // builds the value once and every listener subscribed at the time of this
    // call (and not removed since) is called with it. With no listener nothing
    // is posted and the event is lost. After the emitter is destroyed its
    // pending deliveries do nothing. An exception from the converter ends the
    // delivery, one from a listener is reported as uncaught; either way the
    // other listeners of later deliveries still run.
    void emit(Converter converter);

    std::size_t listenerCount() const;

    jsi::Object get(jsi::Runtime& rt, const std::shared_ptr<CallInvoker>& jsInvoker) override;

private:
    struct State;

    static void deliver(jsi::Runtime& rt, const std::weak_ptr<State>& weakState, const std::vector<std::uint64_t>& ids,
                        const Converter& converter);

    std::shared_ptr<State> state_;
};

} // namespace facebook::react
