/*
 * Connects a module class T to JavaScript in both directions. For calls, the base class
 * constructor fills methodMap_, where each entry pairs an argument count with a hostMethod
 * instance bound to one member function of T. For events, T passes a payload record to an emitOn
 * method, Emit looks up the emitter of that name in eventEmitterMap_ and gives it a closure, and
 * the Bridging specialisations generated by the macros turn the record into an object when the
 * closure runs. Both maps are filled during construction, and an event name has to be spelled the
 * same there and in its emitOn method.
 */
#pragma once

// Module glue of "ReactNativeParvelModule": the method table with its
// argument checks and conversions, the event emitters and the conversion of
// the event payloads.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/AsyncEventEmitter.hpp"
#include "cpp/host/react/Bridging.hpp"
#include "cpp/host/react/CallFromJs.hpp"
#include "cpp/host/react/TurboModule.hpp"
#include "cpp/modules/NativeParvelModule/NativeParvelModuleBridging.hpp"
#include "cpp/modules/NativeParvelModule/NativeParvelModuleEventArgs.hpp"

namespace facebook::react {

// Each event object has its properties in member order.
#define PARVEL_EVENT_ARGS_BRIDGING_2(Args, First, Second)                                                              \
    template <typename P0, typename P1> struct Bridging<Args<P0, P1>> {                                                \
        static Args<P0, P1> fromJs(jsi::Runtime& rt, const jsi::Value& value,                                          \
                                   const std::shared_ptr<CallInvoker>& jsInvoker) {                                    \
            const jsi::Object object = value.asObject(rt);                                                             \
            return Args<P0, P1>{bridging::fromJs<P0>(rt, object.getProperty(rt, #First), jsInvoker),                   \
                                bridging::fromJs<P1>(rt, object.getProperty(rt, #Second), jsInvoker)};                 \
        }                                                                                                              \
        static jsi::Object toJs(jsi::Runtime& rt, const Args<P0, P1>& value,                                           \
                                const std::shared_ptr<CallInvoker>& jsInvoker) {                                       \
            jsi::Object object(rt);                                                                                    \
            object.setProperty(rt, #First, bridging::toJs(rt, value.First, jsInvoker));                                \
            object.setProperty(rt, #Second, bridging::toJs(rt, value.Second, jsInvoker));                              \
            return object;                                                                                             \
        }                                                                                                              \
    }

// The one-member form needs its own macro because Args takes a single template parameter here. As
// in the two-member form, the expansion ends at the closing brace, so each use has to add the
// semicolon that completes the struct.
#define PARVEL_EVENT_ARGS_BRIDGING_1(Args, First)                                                                      \
    template <typename P0> struct Bridging<Args<P0>> {                                                                 \
        static Args<P0> fromJs(jsi::Runtime& rt, const jsi::Value& value,                                              \
                               const std::shared_ptr<CallInvoker>& jsInvoker) {                                        \
            const jsi::Object object = value.asObject(rt);                                                             \
            return Args<P0>{bridging::fromJs<P0>(rt, object.getProperty(rt, #First), jsInvoker)};                      \
        }                                                                                                              \
        static jsi::Object toJs(jsi::Runtime& rt, const Args<P0>& value,                                               \
                                const std::shared_ptr<CallInvoker>& jsInvoker) {                                       \
            jsi::Object object(rt);                                                                                    \
            object.setProperty(rt, #First, bridging::toJs(rt, value.First, jsInvoker));                                \
            return object;                                                                                             \
        }                                                                                                              \
    }

// The words peer and text serve twice: as member names of the record and, through #First and
// #Second, as property names. A record {p, t} therefore becomes the object { peer: p, text: t },
// with p and t converted by the Bridging of their own types. Renaming a member only in the record
// stops this line from compiling; renaming it in both places changes what JavaScript listeners
// see.
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleSendTextEventArgs, peer, text);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleSendFileInfoEventArgs, peer, fileInfo);
// The progress record is nested under its own property and not merged into the event object, so
// listeners read it as event.progress.
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleSendProgressFileEventArgs, peer, progress);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleReceiveTextEventArgs, peer, text);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleReceiveFileInfoEventArgs, peer, fileInfo);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleReceiveProgressFileEventArgs, peer, progress);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleChangeMessageStatusEventArgs, peer, status);
// The peer is still wrapped in an object here, so listeners read event.peer in this event just as
// in the two-member ones.
PARVEL_EVENT_ARGS_BRIDGING_1(NativeParvelModulePeerAddEventArgs, peer);
PARVEL_EVENT_ARGS_BRIDGING_1(NativeParvelModulePeerUpdateEventArgs, peer);
PARVEL_EVENT_ARGS_BRIDGING_1(NativeParvelModuleErrorEventArgs, error);
// The order matters to fromJs, which fills the record by position: known comes first, then
// seenFingerprint, the same order in which Parvel::OnPeerIdentityChanged reports them.
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModulePeerIdentityChangedEventArgs, known, seenFingerprint);
PARVEL_EVENT_ARGS_BRIDGING_2(NativeParvelModuleTransferEndEventArgs, peer, end);

#undef PARVEL_EVENT_ARGS_BRIDGING_1
#undef PARVEL_EVENT_ARGS_BRIDGING_2

// Base of the module class T, which implements every method below with the
// runtime as first parameter.
template <typename T> class NativeParvelModuleCxxSpec : public TurboModule {
public:
    // The name is a compile-time constant that can be read without an instance. The constructor
    // copies it into a std::string for TurboModule.
    static constexpr std::string_view kModuleName = "ReactNativeParvelModule";

protected:
    // Taking &T::Start and the others works although T is still incomplete when it derives from
    // this template: the body of a template's constructor is instantiated only when it is used,
    // and T is complete by then. A method that T lacks is therefore a compile error here, not a
    // failure at run time.
    explicit NativeParvelModuleCxxSpec(std::shared_ptr<CallInvoker> jsInvoker)
        : TurboModule(std::string(kModuleName), std::move(jsInvoker)) {
        methodMap_["Start"] = MethodMetadata{0, &bridging::hostMethod<T, &T::Start>};
        methodMap_["Stop"] = MethodMetadata{0, &bridging::hostMethod<T, &T::Stop>};
        methodMap_["GetNICs"] = MethodMetadata{0, &bridging::hostMethod<T, &T::GetNICs>};
        // The number counts JavaScript arguments only and leaves out the runtime that T's method
        // takes first. A C++ method with the parameters (runtime, ip) is thus listed with 1.
        // Change the number together with the method's signature.
        methodMap_["AddCandidate"] = MethodMetadata{1, &bridging::hostMethod<T, &T::AddCandidate>};
        methodMap_["RefreshPeerStatus"] = MethodMetadata{1, &bridging::hostMethod<T, &T::RefreshPeerStatus>};
        methodMap_["GetPeerSelf"] = MethodMetadata{0, &bridging::hostMethod<T, &T::GetPeerSelf>};
        methodMap_["SetName"] = MethodMetadata{1, &bridging::hostMethod<T, &T::SetName>};
        methodMap_["SetOnline"] = MethodMetadata{1, &bridging::hostMethod<T, &T::SetOnline>};
        methodMap_["SendText"] = MethodMetadata{2, &bridging::hostMethod<T, &T::SendText>};
        methodMap_["SendFileInfo"] = MethodMetadata{2, &bridging::hostMethod<T, &T::SendFileInfo>};
        // Three arguments besides the runtime, in line with Parvel::SendFileRequest, which takes
        // an address, a receiver path and a file record.
        methodMap_["SendFileRequest"] = MethodMetadata{3, &bridging::hostMethod<T, &T::SendFileRequest>};
        methodMap_["CancelFileTransfer"] = MethodMetadata{1, &bridging::hostMethod<T, &T::CancelFileTransfer>};
        methodMap_["Broadcast"] = MethodMetadata{0, &bridging::hostMethod<T, &T::Broadcast>};
        methodMap_["UpdateMessageStatus"] = MethodMetadata{2, &bridging::hostMethod<T, &T::UpdateMessageStatus>};
        methodMap_["GetFileModified"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetFileModified>};
        methodMap_["ServeFileInfo"] = MethodMetadata{3, &bridging::hostMethod<T, &T::ServeFileInfo>};
        methodMap_["ResendFileInfo"] = MethodMetadata{3, &bridging::hostMethod<T, &T::ResendFileInfo>};
        methodMap_["ResendText"] = MethodMetadata{2, &bridging::hostMethod<T, &T::ResendText>};
        methodMap_["DeclineFileInfo"] = MethodMetadata{2, &bridging::hostMethod<T, &T::DeclineFileInfo>};
        // These strings are the keys that Emit looks up later. A new event needs its name here, or
        // an assignment like the ones further down, as well as an emitOn method.
        for (const char* event :
             {"OnSendText", "OnSendFileInfo", "OnSendProgressFile", "OnReceiveText", "OnReceiveFileInfo",
              "OnReceiveProgressFile", "OnChangeMessageStatus", "OnPeerAdd", "OnPeerUpdate", "OnError"}) {
            // Each name gets an emitter of its own, so listeners of one event are not called for
            // another. The element type has to stay jsi::Value, because Emit casts the stored base
            // pointer to exactly this type without a check.
            eventEmitterMap_[event] = std::make_shared<AsyncEventEmitter<jsi::Value>>();
        }
        // Encryption: this machine's key, the peers' keys, and a key that changed.
        methodMap_["GetFingerprint"] = MethodMetadata{0, &bridging::hostMethod<T, &T::GetFingerprint>};
        methodMap_["GetFingerprintCode"] = MethodMetadata{0, &bridging::hostMethod<T, &T::GetFingerprintCode>};
        methodMap_["GetPeerSecurity"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetPeerSecurity>};
        methodMap_["MarkPeerVerified"] = MethodMetadata{1, &bridging::hostMethod<T, &T::MarkPeerVerified>};
        methodMap_["GetCodeOfFingerprint"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetCodeOfFingerprint>};
        methodMap_["ForgetPeer"] = MethodMetadata{1, &bridging::hostMethod<T, &T::ForgetPeer>};
        // Registered outside the loop but with the same emitter type, which the cast in Emit
        // relies on.
        eventEmitterMap_["OnPeerIdentityChanged"] = std::make_shared<AsyncEventEmitter<jsi::Value>>();
        eventEmitterMap_["OnTransferEnd"] = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    }

    // Value is deduced from the argument, so the payload type is not fixed here; it only has to be
    // a type that bridging::toJs can convert. The record is taken by value and moved on, so a
    // caller that passes a temporary or a moved record avoids a copy.
    template <typename Value> void emitOnSendText(Value value) { Emit("OnSendText", std::move(value)); }
    template <typename Value> void emitOnSendFileInfo(Value value) { Emit("OnSendFileInfo", std::move(value)); }
    template <typename Value> void emitOnSendProgressFile(Value value) { Emit("OnSendProgressFile", std::move(value)); }
    template <typename Value> void emitOnReceiveText(Value value) { Emit("OnReceiveText", std::move(value)); }
    template <typename Value> void emitOnReceiveFileInfo(Value value) { Emit("OnReceiveFileInfo", std::move(value)); }
    template <typename Value> void emitOnReceiveProgressFile(Value value) {
        Emit("OnReceiveProgressFile", std::move(value));
    }
    template <typename Value> void emitOnChangeMessageStatus(Value value) {
        Emit("OnChangeMessageStatus", std::move(value));
    }
    template <typename Value> void emitOnPeerAdd(Value value) { Emit("OnPeerAdd", std::move(value)); }
    template <typename Value> void emitOnPeerUpdate(Value value) { Emit("OnPeerUpdate", std::move(value)); }
    template <typename Value> void emitOnError(Value value) { Emit("OnError", std::move(value)); }
    // Expects a record with known and seenFingerprint where the peer events carry peer.
    template <typename Value> void emitOnPeerIdentityChanged(Value value) {
        Emit("OnPeerIdentityChanged", std::move(value));
    }
    template <typename Value> void emitOnTransferEnd(Value value) { Emit("OnTransferEnd", std::move(value)); }

private:
    // The value is converted later, on the JavaScript thread, once for all listeners.
    template <typename Value> void Emit(const char* event, Value value) {
        // The lookup uses at(), which never inserts: a name that the constructor did not register
        // throws std::out_of_range, while operator[] would add an empty pointer and dereference
        // it. The static_cast is valid because the constructor stores only
        // AsyncEventEmitter<jsi::Value> objects in the map.
        auto& emitter = static_cast<AsyncEventEmitter<jsi::Value>&>(*eventEmitterMap_.at(event));
        // The closure owns what it needs, a shared pointer to the invoker and the moved payload,
        // and does not capture this. It can therefore run after Emit has returned and the caller's
        // record is gone. No JavaScript value may be made before it runs, since the runtime is
        // only available as its parameter.
        emitter.emit([jsInvoker = jsInvoker_, value = std::move(value)](jsi::Runtime& rt) {
            return bridging::toJs(rt, value, jsInvoker);
        });
    }
};

} // namespace facebook::react
