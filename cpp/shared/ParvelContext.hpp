#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "cpp/host/react/CallInvoker.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace NQM {

// Carries engine events to the JavaScript thread: one callback per event
// name, each taking that event's payload record by value.
class ParvelContext {
public:
    // The context lives inside aOwner, which a std::shared_ptr holds; a
    // delivery that finds the owner gone (or never shared) does nothing.
    ParvelContext(const std::shared_ptr<facebook::react::CallInvoker>& aJSInvoker,
                  const std::enable_shared_from_this<facebook::react::TurboModule>& aOwner);

    ParvelContext(const ParvelContext&) = delete;
    ParvelContext& operator=(const ParvelContext&) = delete;

    // Only while the owner is being built: the map is read without a lock
    // afterwards. A name that is present keeps its first callback.
    template <typename Payload> void AddCallback(const std::string& aName, std::function<void(Payload)> aCallback) {
        mCallbacks.try_emplace(aName, std::move(aCallback));
    }

    // From any thread. Copies the records at once (they belong to the raiser)
    // and posts one delivery to the JavaScript thread, which builds the
    // payload from the copies and calls the callback; it never runs inside
    // this call. False, and nothing posted, for a name without callback.
    template <typename Payload, typename... Args> bool Invoke(const std::string& aName, const Args&... aArgs) const {
        if (!mCallbacks.contains(aName)) {
            return false;
        }
        mJSInvoker->invokeAsync([owner = mOwner.weak_from_this(), this, name = aName,
                                 records = std::make_tuple(aArgs...)](facebook::jsi::Runtime&) {
            const auto alive = owner.lock();
            if (!alive) {
                return;
            }
            Deliver<Payload>(name, records);
        });
        return true;
    }

private:
    template <typename Payload, typename Records>
    void Deliver(const std::string& aName, const Records& aRecords) const {
        const auto& callback = std::any_cast<const std::function<void(Payload)>&>(mCallbacks.at(aName));
        std::apply([&callback](const auto&... aRecord) { callback(Payload{aRecord...}); }, aRecords);
    }

    std::map<std::string, std::any> mCallbacks;
    std::shared_ptr<facebook::react::CallInvoker> mJSInvoker;
    const std::enable_shared_from_this<facebook::react::TurboModule>& mOwner;
};

} // namespace NQM
