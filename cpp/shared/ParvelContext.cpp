/*
 * Keeps the owner by reference, since no weak pointer to it exists while it is still being
 * constructed.
 */
#include "cpp/shared/ParvelContext.hpp"

namespace NQM {

ParvelContext::ParvelContext(const std::shared_ptr<facebook::react::CallInvoker>& aJSInvoker,
                             const std::enable_shared_from_this<facebook::react::TurboModule>& aOwner)
    : mJSInvoker(aJSInvoker), mOwner(aOwner) {}

} // namespace NQM
