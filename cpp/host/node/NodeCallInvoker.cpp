/*
 * Carries tasks from any thread to the JavaScript thread. invokeAsync queues a task under mMutex
 * and Signal requests a wake-up; the event loop then enters CallJs, and Drain runs the queued
 * tasks one by one with the mutex released. UpdateReference, called on the JavaScript thread,
 * decides whether the thread-safe function keeps the loop alive. Close is final: after it, no
 * method here calls that function again.
 */
#include "cpp/host/node/NodeCallInvoker.hpp"

#include "cpp/host/node/JavaScriptErrors.hpp"

namespace NQM::Host {

std::shared_ptr<NodeCallInvoker> NodeCallInvoker::Create(facebook::jsi::Runtime& aRuntime) {
    std::shared_ptr<NodeCallInvoker> invoker(new NodeCallInvoker(aRuntime));
    invoker->mWakeup = Wakeup::New(aRuntime.env(), "parvel.CallInvoker", 0, 1, invoker.get());
    std::lock_guard lock(invoker->mMutex);
    // A new thread-safe function holds the loop, which mReferenced records by starting as true.
    // With no task or token yet, wanted is false and this call lets the loop go.
    invoker->UpdateReference();
    return invoker;
}

NodeCallInvoker::NodeCallInvoker(facebook::jsi::Runtime& aRuntime) : mRuntime(aRuntime) {}

NodeCallInvoker::~NodeCallInvoker() = default;

void NodeCallInvoker::invokeAsync(facebook::react::CallFunc&& aFunc) {
    std::lock_guard lock(mMutex);
    if (mClosed) {
        return;
    }
    mTasks.push_back(std::move(aFunc));
    Signal();
    if (mRuntime.isJavaScriptThread()) {
        UpdateReference();
    }
}

std::shared_ptr<void> NodeCallInvoker::keepAlive() {
    {
        std::lock_guard lock(mMutex);
        ++mKeepAlives;
        if (mRuntime.isJavaScriptThread()) {
            UpdateReference();
        } else {
            // Ref and Unref belong to the JavaScript thread, so another thread only requests a
            // wake-up and Drain settles the reference.
            Signal();
        }
    }
    // The token's pointer is never used; its deleter gives the count back.
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [self = shared_from_this()](void*) { self->ReleaseKeepAlive(); });
}

void NodeCallInvoker::ReleaseKeepAlive() {
    std::lock_guard lock(mMutex);
    --mKeepAlives;
    if (mRuntime.isJavaScriptThread()) {
        UpdateReference();
    } else {
        Signal();
    }
}

void NodeCallInvoker::Signal() {
    // One wake-up serves the whole queue: three posts before the next Drain make one call. If the
    // call fails, mSignalled stays false and the next post tries again.
    if (mClosed || mSignalled) {
        return;
    }
    if (mWakeup.NonBlockingCall() == napi_ok) {
        mSignalled = true;
    }
}

void NodeCallInvoker::UpdateReference() {
    if (mClosed) {
        return;
    }
    const bool wanted = mKeepAlives > 0 || !mTasks.empty();
    if (wanted == mReferenced) {
        return;
    }
    const Napi::Env env(mRuntime.env());
    if (wanted) {
        mWakeup.Ref(env);
    } else {
        mWakeup.Unref(env);
    }
    mReferenced = wanted;
}

void NodeCallInvoker::CallJs(Napi::Env aEnv, Napi::Function, NodeCallInvoker* aSelf, void*) {
    // Without an environment the thread-safe function is being torn down.
    if (aEnv == nullptr || aSelf == nullptr) {
        return;
    }
    aSelf->Drain();
}

void NodeCallInvoker::Drain() {
    std::deque<facebook::react::CallFunc> tasks;
    {
        std::lock_guard lock(mMutex);
        // Cleared under the same lock that takes the queue, so a task posted while these run
        // requests its own wake-up and waits for the next Drain.
        mSignalled = false;
        if (mClosed) {
            return;
        }
        tasks.swap(mTasks);
    }
    const napi_env env = mRuntime.env();
    for (auto& task : tasks) {
        {
            // A task may have ended the runtime; the rest must not run.
            std::lock_guard lock(mMutex);
            if (mClosed) {
                break;
            }
        }
        const Napi::HandleScope scope(env);
        try {
            task(mRuntime);
        } catch (...) {
            JavaScriptErrors::ReportUncaught(env, std::current_exception());
        }
    }
    // The local queue is declared before this lock and so destroyed after its release; a token
    // captured by a task can then take mMutex in its deleter.
    std::lock_guard lock(mMutex);
    UpdateReference();
}

void NodeCallInvoker::Close() {
    std::deque<facebook::react::CallFunc> dropped;
    {
        std::lock_guard lock(mMutex);
        if (mClosed) {
            return;
        }
        mClosed = true;
        dropped.swap(mTasks);
        mWakeup.Abort();
    }
    // The dropped tasks are destroyed here, on the JavaScript thread, with no
    // lock held: what they capture may do anything in its destructor.
}

} // namespace NQM::Host
