#pragma once

#include <memory>
#include <thread>

#include <js_native_api_types.h>

namespace facebook::jsi {

class Object;

// One JavaScript environment (a Node-API env) and the thread that runs it.
// Every jsi value belongs to one runtime and may only be used on its thread.
class Runtime {
public:
    explicit Runtime(napi_env env);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    napi_env env() const noexcept { return env_; }

    Object global();

    bool isJavaScriptThread() const noexcept { return std::this_thread::get_id() == thread_; }
    std::thread::id javaScriptThread() const noexcept { return thread_; }

    // Expires once the runtime has been torn down: objects that may outlive
    // it check this before they touch JavaScript again.
    std::weak_ptr<const void> lifetime() const noexcept { return lifetime_; }

    // Called by the host when the environment goes away.
    void invalidate() noexcept { lifetime_.reset(); }

private:
    napi_env env_;
    std::thread::id thread_;
    std::shared_ptr<const void> lifetime_;
};

} // namespace facebook::jsi
