/*
 * Stores the name and invoker; both tables start empty, for derived classes to fill.
 */
#include "cpp/host/react/TurboModule.hpp"

namespace facebook::react {

TurboModule::TurboModule(std::string name, std::shared_ptr<CallInvoker> jsInvoker)
    : name_(std::move(name)), jsInvoker_(std::move(jsInvoker)) {}

TurboModule::~TurboModule() = default;

} // namespace facebook::react
