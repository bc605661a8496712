#include "cpp/modules/NativeUtilityModule/NativeUtilityModule.hpp"

#include "ipc/utilities/loggers/Logger.hpp"

namespace facebook::react {

namespace {

constexpr const char* kUseNotificationPackage = "Use the framework's notification package instead!";

} // namespace

NativeUtilityModule::NativeUtilityModule(std::shared_ptr<CallInvoker> aJSInvoker)
    : NativeUtilityModuleCxxSpec(aJSInvoker), mJSInvoker(std::move(aJSInvoker)) {}

NativeUtilityModule::~NativeUtilityModule() = default;

bool NativeUtilityModule::IsAppInForeground(jsi::Runtime& aRuntime) {
    throw jsi::JSError(aRuntime, "Listen for the 'change' events!");
}

void NativeUtilityModule::BringAppInForeground(jsi::Runtime& aRuntime) {
    throw jsi::JSError(aRuntime, "This is for windows only!");
}

bool NativeUtilityModule::IsMouseButtonDown(jsi::Runtime& aRuntime, std::string) {
    throw jsi::JSError(aRuntime, "Mobiles don't have mouse buttons!");
}

void NativeUtilityModule::Trace(jsi::Runtime&, std::string aMessage) {
    // No arguments: the message is written as it is, braces and all, and every
    // traced line carries this one source location.
    IPC_LOG(aMessage);
}

std::string NativeUtilityModule::DisplayNotification(jsi::Runtime& aRuntime, NativeUtilityModuleNotification) {
    throw jsi::JSError(aRuntime, kUseNotificationPackage);
}

void NativeUtilityModule::CancelNotification(jsi::Runtime& aRuntime, std::string) {
    throw jsi::JSError(aRuntime, kUseNotificationPackage);
}

} // namespace facebook::react
