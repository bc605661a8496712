#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "cpp/host/node/NodeApi.hpp"
#include "cpp/host/react/CallInvoker.hpp"

namespace NQM::Host {

// CallInvoker over a Node-API thread-safe function: posted tasks wait in a
// queue of our own, and one wake-up of the event loop runs all that are there.
// The loop is kept alive while a keep-alive token is held or while tasks
// posted from the JavaScript thread wait; tasks posted from other threads run
// as long as something else keeps the loop going.
class NodeCallInvoker final : public facebook::react::CallInvoker,
                              public std::enable_shared_from_this<NodeCallInvoker> {
public:
    // On the JavaScript thread of the runtime, which must outlive Close().
    static std::shared_ptr<NodeCallInvoker> Create(facebook::jsi::Runtime& aRuntime);

    ~NodeCallInvoker() override;

    void invokeAsync(facebook::react::CallFunc&& aFunc) override;
    std::shared_ptr<void> keepAlive() override;

    // On the JavaScript thread, when the runtime goes away: pending tasks are
    // destroyed without running and everything posted later is dropped.
    void Close();

private:
    static void CallJs(Napi::Env aEnv, Napi::Function aCallback, NodeCallInvoker* aSelf, void* aData);

    using Wakeup = Napi::TypedThreadSafeFunction<NodeCallInvoker, void, &NodeCallInvoker::CallJs>;

    explicit NodeCallInvoker(facebook::jsi::Runtime& aRuntime);

    void Drain();
    void ReleaseKeepAlive();
    // Both with mMutex held.
    void Signal();
    void UpdateReference();

    facebook::jsi::Runtime& mRuntime;
    Wakeup mWakeup;
    std::mutex mMutex;
    std::deque<facebook::react::CallFunc> mTasks;
    std::size_t mKeepAlives = 0;
    bool mSignalled = false;
    bool mReferenced = true;
    bool mClosed = false;
};

} // namespace NQM::Host
