#pragma once

#include <memory>
#include <string>

#include "cpp/modules/NativeUtilityModule/NativeUtilityModuleCxxSpec.hpp"

namespace facebook::react {

// "ReactNativeUtilityModule": a log bridge, the credentials of a local
// socket's other end and this machine's identity; everything else refuses on this platform with a text
// that says what to use instead.
class NativeUtilityModule : public NativeUtilityModuleCxxSpec<NativeUtilityModule> {
public:
    explicit NativeUtilityModule(std::shared_ptr<CallInvoker> aJSInvoker);
    ~NativeUtilityModule() override;

    bool IsAppInForeground(jsi::Runtime& aRuntime);
    void BringAppInForeground(jsi::Runtime& aRuntime);
    bool IsMouseButtonDown(jsi::Runtime& aRuntime, std::string aButton);
    void Trace(jsi::Runtime& aRuntime, std::string aMessage);
    std::string DisplayNotification(jsi::Runtime& aRuntime, NativeUtilityModuleNotification aNotification);
    void CancelNotification(jsi::Runtime& aRuntime, std::string aId);
    NativeUtilityModulePeerCredentials GetPeerCredentials(jsi::Runtime& aRuntime, double aDescriptor);
    NativeUtilityModuleIdentity GetIdentity(jsi::Runtime& aRuntime, std::string aFolder);

private:
    std::shared_ptr<CallInvoker> mJSInvoker;
};

} // namespace facebook::react
