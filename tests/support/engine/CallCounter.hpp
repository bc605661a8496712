#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "ipc/networking/tcp/clients/ClientProcessor.hpp"

namespace Parvel::Testing {

// Hands out failure callbacks of conversations and counts how often they ran, for "at most once" and
// "exactly once" contracts of completion handlers, keeping how the last one failed. Copies of a callback share
// the count.
class CallCounter {
public:
    using Undelivered = IPC::Networking::TCP::Clients::Undelivered;

    IPC::Networking::TCP::Clients::OnFail Callback() {
        return [state = mState](Undelivered aHow) {
            state->mLast = aHow;
            state->mCount.fetch_add(1);
        };
    }
    int Count() const { return mState->mCount.load(); }
    // How the last call said the conversation failed; meaningful once Count() > 0.
    Undelivered Last() const { return mState->mLast.load(); }

private:
    struct State {
        std::atomic<int> mCount{0};
        std::atomic<Undelivered> mLast{Undelivered::Unreachable};
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

} // namespace Parvel::Testing
