#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace Parvel::Testing {

// Hands out callbacks and counts how often they ran, for "at most once" and
// "exactly once" contracts of completion handlers. Copies of a callback share the count.
class CallCounter {
public:
    std::function<void()> Callback() {
        return [count = mCount] { count->fetch_add(1); };
    }
    int Count() const { return mCount->load(); }

private:
    std::shared_ptr<std::atomic<int>> mCount = std::make_shared<std::atomic<int>>(0);
};

} // namespace Parvel::Testing
