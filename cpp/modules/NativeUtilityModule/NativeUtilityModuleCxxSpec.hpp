/*
 * Defines the records that cross between JavaScript and the utility module, their conversions, and
 * the base class that registers the module's methods and its event. An incoming notification
 * object is read property by property into a record before T's method sees it, and a credentials
 * or identity record returned by T is written into a new object on the way back. Events take the
 * route of a closure that is handed to the emitter and converts its payload when it runs. The
 * property names in the conversions are the contract with JavaScript and have to change on both
 * sides together.
 */
#pragma once

// Module glue of "ReactNativeUtilityModule": the method table, the argument
// checks and conversions, the event emitter and the argument record.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/AsyncEventEmitter.hpp"
#include "cpp/host/react/Bridging.hpp"
#include "cpp/host/react/CallFromJs.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace facebook::react {

// A record with a single member, so that each action arrives as an object with a title and not as
// a bare string.
struct NativeUtilityModuleNotificationAction {
    std::string title;
};

struct NativeUtilityModuleNotification {
    // The only optional member: a notification may come without an id, while the others are
    // converted as plain strings or a list.
    std::optional<std::string> id;
    std::string title;
    std::string subtitle;
    std::string body;
    std::string context;
    std::string tag;
    std::vector<NativeUtilityModuleNotificationAction> actions;
};

// Has to stand before the notification's conversion, which needs it for the elements of actions; a
// specialisation must be declared before its first use.
template <> struct Bridging<NativeUtilityModuleNotificationAction> {
    static NativeUtilityModuleNotificationAction fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                        const std::shared_ptr<CallInvoker>& jsInvoker) {
        // asObject throws a JavaScript error when the value is not an object, so a bare string in
        // the actions list is refused here.
        const jsi::Object object = value.asObject(rt);
        return {bridging::fromJs<std::string>(rt, object.getProperty(rt, "title"), jsInvoker)};
    }
    static jsi::Object toJs(jsi::Runtime& rt, const NativeUtilityModuleNotificationAction& value,
                            const std::shared_ptr<CallInvoker>& jsInvoker) {
        jsi::Object object(rt);
        object.setProperty(rt, "title", bridging::toJs(rt, value.title, jsInvoker));
        return object;
    }
};

template <> struct Bridging<NativeUtilityModuleNotification> {
    static NativeUtilityModuleNotification fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                  const std::shared_ptr<CallInvoker>& jsInvoker) {
        const jsi::Object object = value.asObject(rt);
        // The record is filled by member name rather than by position, so reordering the struct
        // does not mix up its many string members.
        NativeUtilityModuleNotification result;
        // Converted as an optional, so that an absent id is kept apart from an empty one.
        result.id = bridging::fromJs<std::optional<std::string>>(rt, object.getProperty(rt, "id"), jsInvoker);
        result.title = bridging::fromJs<std::string>(rt, object.getProperty(rt, "title"), jsInvoker);
        result.subtitle = bridging::fromJs<std::string>(rt, object.getProperty(rt, "subtitle"), jsInvoker);
        result.body = bridging::fromJs<std::string>(rt, object.getProperty(rt, "body"), jsInvoker);
        result.context = bridging::fromJs<std::string>(rt, object.getProperty(rt, "context"), jsInvoker);
        result.tag = bridging::fromJs<std::string>(rt, object.getProperty(rt, "tag"), jsInvoker);
        // The vector conversion applies the action conversion above to each element and keeps the
        // order: [{ title: "Yes" }, { title: "No" }] becomes two records with the titles Yes and
        // No. An empty array gives an empty vector.
        result.actions = bridging::fromJs<std::vector<NativeUtilityModuleNotificationAction>>(
            rt, object.getProperty(rt, "actions"), jsInvoker);
        return result;
    }
    static jsi::Object toJs(jsi::Runtime& rt, const NativeUtilityModuleNotification& value,
                            const std::shared_ptr<CallInvoker>& jsInvoker) {
        jsi::Object object(rt);
        object.setProperty(rt, "id", bridging::toJs(rt, value.id, jsInvoker));
        object.setProperty(rt, "title", bridging::toJs(rt, value.title, jsInvoker));
        object.setProperty(rt, "subtitle", bridging::toJs(rt, value.subtitle, jsInvoker));
        object.setProperty(rt, "body", bridging::toJs(rt, value.body, jsInvoker));
        object.setProperty(rt, "context", bridging::toJs(rt, value.context, jsInvoker));
        object.setProperty(rt, "tag", bridging::toJs(rt, value.tag, jsInvoker));
        // The reverse of the read above: a vector of two records becomes an array of two objects,
        // each with a title.
        object.setProperty(rt, "actions", bridging::toJs(rt, value.actions, jsInvoker));
        return object;
    }
};

// Who is at the other end of a local socket, as the kernel knows it.
struct NativeUtilityModulePeerCredentials {
    // Doubles because JavaScript numbers are doubles. The kernel's 32-bit ids fit without loss,
    // since a double holds whole numbers exactly up to 2^53; even the user id 4294967295 stays
    // intact.
    double pid = 0;
    double uid = 0;
    double gid = 0;
};

// Converts in one direction only, as this record is a result and never an argument. Using it as a
// parameter of a module method would need a fromJs as well.
template <> struct Bridging<NativeUtilityModulePeerCredentials> {
    static jsi::Object toJs(jsi::Runtime& rt, const NativeUtilityModulePeerCredentials& value,
                            const std::shared_ptr<CallInvoker>& jsInvoker) {
        jsi::Object object(rt);
        object.setProperty(rt, "pid", bridging::toJs(rt, value.pid, jsInvoker));
        object.setProperty(rt, "uid", bridging::toJs(rt, value.uid, jsInvoker));
        object.setProperty(rt, "gid", bridging::toJs(rt, value.gid, jsInvoker));
        return object;
    }
};

// This machine's certificate and key, PEM, with the key's fingerprint and its short code.
struct NativeUtilityModuleIdentity {
    // NativeUtilityModule::GetIdentity fills this record by position, and its members are all
    // strings. Swapping two of them here would still compile but would put the key under another
    // property name.
    std::string certificatePem;
    std::string keyPem;
    std::string fingerprint;
    std::string code;
};

// Like the credentials, this is only returned, so there is no fromJs.
template <> struct Bridging<NativeUtilityModuleIdentity> {
    static jsi::Object toJs(jsi::Runtime& rt, const NativeUtilityModuleIdentity& value,
                            const std::shared_ptr<CallInvoker>& jsInvoker) {
        jsi::Object object(rt);
        object.setProperty(rt, "certificatePem", bridging::toJs(rt, value.certificatePem, jsInvoker));
        // From here on the private key also exists as a JavaScript string, whose lifetime the
        // runtime decides.
        object.setProperty(rt, "keyPem", bridging::toJs(rt, value.keyPem, jsInvoker));
        object.setProperty(rt, "fingerprint", bridging::toJs(rt, value.fingerprint, jsInvoker));
        object.setProperty(rt, "code", bridging::toJs(rt, value.code, jsInvoker));
        return object;
    }
};

// Base of the module class T, which implements every method below with the
// runtime as first parameter.
template <typename T> class NativeUtilityModuleCxxSpec : public TurboModule {
public:
    static constexpr std::string_view kModuleName = "ReactNativeUtilityModule";

protected:
    // The member functions of T are bound when this constructor is instantiated, at which point T
    // is complete. The numbers count the JavaScript arguments without the runtime.
    explicit NativeUtilityModuleCxxSpec(std::shared_ptr<CallInvoker> jsInvoker)
        : TurboModule(std::string(kModuleName), std::move(jsInvoker)) {
        methodMap_["IsAppInForeground"] = MethodMetadata{0, &bridging::hostMethod<T, &T::IsAppInForeground>};
        methodMap_["BringAppInForeground"] = MethodMetadata{0, &bridging::hostMethod<T, &T::BringAppInForeground>};
        methodMap_["IsMouseButtonDown"] = MethodMetadata{1, &bridging::hostMethod<T, &T::IsMouseButtonDown>};
        methodMap_["Trace"] = MethodMetadata{1, &bridging::hostMethod<T, &T::Trace>};
        // The single argument is the whole notification object, which
        // Bridging<NativeUtilityModuleNotification>::fromJs turns into a record before the method
        // is called.
        methodMap_["DisplayNotification"] = MethodMetadata{1, &bridging::hostMethod<T, &T::DisplayNotification>};
        methodMap_["CancelNotification"] = MethodMetadata{1, &bridging::hostMethod<T, &T::CancelNotification>};
        // Takes the descriptor as a JavaScript number; the returned record goes back through
        // Bridging<NativeUtilityModulePeerCredentials>::toJs.
        methodMap_["GetPeerCredentials"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetPeerCredentials>};
        methodMap_["GetIdentity"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetIdentity>};
        // Has to use jsi::Value as the element type, which the cast in emitOnNotificationEvent
        // assumes.
        eventEmitterMap_["OnNotificationEvent"] = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    }

    template <typename OnNotificationEventType> void emitOnNotificationEvent(OnNotificationEventType value) {
        // The key must be spelled as in the constructor: operator[] adds an empty pointer for an
        // unknown name, and this line dereferences what it gets.
        auto& emitter = static_cast<AsyncEventEmitter<jsi::Value>&>(*eventEmitterMap_["OnNotificationEvent"]);
        // The payload is moved into the closure along with a shared pointer to the invoker, so the
        // conversion does not depend on the caller's variables still existing when it runs.
        emitter.emit([jsInvoker = jsInvoker_, value = std::move(value)](jsi::Runtime& rt) {
            return bridging::toJs(rt, value, jsInvoker);
        });
    }
};

} // namespace facebook::react
