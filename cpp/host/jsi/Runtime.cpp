/*
 * Ties a runtime to the thread that constructs it, so it must be built on the JavaScript thread.
 * The shared char is only a token whose release expires the weak pointers from lifetime().
 */
#include "cpp/host/jsi/Runtime.hpp"

#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

Runtime::Runtime(napi_env env) : env_(env), thread_(std::this_thread::get_id()), lifetime_(std::make_shared<char>(0)) {}

Runtime::~Runtime() = default;

Object Runtime::global() {
    napi_value global = nullptr;
    NQM::Host::ThrowIfFailed(env_, napi_get_global(env_, &global));
    return Object::fromHandle(global);
}

} // namespace facebook::jsi
