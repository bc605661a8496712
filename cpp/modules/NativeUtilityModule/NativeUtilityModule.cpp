#include "cpp/modules/NativeUtilityModule/NativeUtilityModule.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "ipc/networking/security/Identity.hpp"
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

// Node has no way to ask who connected to a Unix domain socket; the kernel
// answers for the descriptor Node holds.
NativeUtilityModulePeerCredentials NativeUtilityModule::GetPeerCredentials(jsi::Runtime& aRuntime, double aDescriptor) {
    if (!std::isfinite(aDescriptor) || aDescriptor < 0 || aDescriptor != std::floor(aDescriptor) || aDescriptor > 1 << 30) {
        throw jsi::JSError(aRuntime, fmt::format("GetPeerCredentials: '{}' is not a file descriptor", aDescriptor));
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(aDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        throw jsi::JSError(aRuntime, fmt::format("GetPeerCredentials: descriptor {}: {}", static_cast<int>(aDescriptor),
                                                 std::strerror(errno)));
    }
    return {static_cast<double>(credentials.pid), static_cast<double>(credentials.uid),
            static_cast<double>(credentials.gid)};
}

// The certificate and key of the identity kept in aFolder (made there when there is none, as the engine does),
// for a server of the application that presents this machine's identity: the key goes to the caller in memory
// and is written nowhere else.
NativeUtilityModuleIdentity NativeUtilityModule::GetIdentity(jsi::Runtime& aRuntime, std::string aFolder) {
    if (aFolder.empty()) {
        throw jsi::JSError(aRuntime, "GetIdentity: no folder given");
    }
    try {
        const auto identity = IPC::Networking::Security::Identity::LoadOrCreate(aFolder);
        return {identity.GetCertificatePem(), identity.GetKeyPem(), identity.GetFingerprint(), identity.GetCode()};
    } catch (const std::runtime_error& error) {
        throw jsi::JSError(aRuntime, fmt::format("GetIdentity: {}", error.what()));
    }
}

} // namespace facebook::react
