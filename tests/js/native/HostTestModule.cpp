// "ParvelHostTestModule": a module that exists only in the test addon, so that
// the JavaScript tests can drive each part of the host: value kinds and
// conversions, errors, events, posted tasks and keeping the process alive.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/AsyncEventEmitter.hpp"
#include "cpp/host/react/CallFromJs.hpp"
#include "cpp/host/react/CxxModuleRegistry.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace {

using namespace facebook;
using namespace facebook::react;

// JavaScript calls arrive through methodMap_, where hostMethod turns the arguments into the
// parameter types and the result back into a JavaScript value. Events leave through the two
// emitters, and tasks go through jsInvoker_.
class HostTestModule : public TurboModule {
public:
    HostTestModule(std::string aName, std::shared_ptr<CallInvoker> aJSInvoker)
        : TurboModule(std::move(aName), std::move(aJSInvoker)) {
        // The number is the count of JavaScript arguments, without the runtime that each method
        // takes first: GetProperty has three parameters and is entered with 2. A method without an
        // entry here cannot be called from JavaScript.
        methodMap_["Name"] = {0, &bridging::hostMethod<HostTestModule, &HostTestModule::Name>};
        methodMap_["KindOf"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::KindOf>};
        methodMap_["AsBool"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::AsBool>};
        methodMap_["AsNumber"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::AsNumber>};
        methodMap_["AsString"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::AsString>};
        methodMap_["AsObject"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::AsObject>};
        methodMap_["GetProperty"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::GetProperty>};
        methodMap_["HasProperty"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::HasProperty>};
        methodMap_["MakeObject"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::MakeObject>};
        methodMap_["MakeArray"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::MakeArray>};
        methodMap_["ArrayLength"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::ArrayLength>};
        methodMap_["Utf8Bytes"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::Utf8Bytes>};
        methodMap_["FromUtf8Bytes"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::FromUtf8Bytes>};
        methodMap_["Optional"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::Optional>};
        methodMap_["ThrowJSError"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::ThrowJSError>};
        methodMap_["ThrowStd"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::ThrowStd>};
        methodMap_["ThrowUnknown"] = {0, &bridging::hostMethod<HostTestModule, &HostTestModule::ThrowUnknown>};
        methodMap_["Call"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::Call>};
        methodMap_["Emit"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::Emit>};
        methodMap_["EmitFromThread"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::EmitFromThread>};
        methodMap_["FailInConverter"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::FailInConverter>};
        methodMap_["ListenerCount"] = {0, &bridging::hostMethod<HostTestModule, &HostTestModule::ListenerCount>};
        methodMap_["Post"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::Post>};
        methodMap_["PostFromThread"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::PostFromThread>};
        methodMap_["PostLater"] = {2, &bridging::hostMethod<HostTestModule, &HostTestModule::PostLater>};
        methodMap_["ThrowInTask"] = {1, &bridging::hostMethod<HostTestModule, &HostTestModule::ThrowInTask>};
        methodMap_["Hold"] = {0, &bridging::hostMethod<HostTestModule, &HostTestModule::Hold>};
        methodMap_["Release"] = {0, &bridging::hostMethod<HostTestModule, &HostTestModule::Release>};
        methodMap_["ReleaseFromThread"] = {0,
                                           &bridging::hostMethod<HostTestModule, &HostTestModule::ReleaseFromThread>};
        // The map shares ownership of the emitters with the members, under the names that
        // JavaScript uses.
        eventEmitterMap_["OnEvent"] = mOnEvent;
        eventEmitterMap_["OnTask"] = mOnTask;
    }

    // Returns the name given by the factory, which tells apart two modules made for the same
    // registered name.
    std::string Name(jsi::Runtime&) { return name_; }

    std::string KindOf(jsi::Runtime&, jsi::Value aValue) {
        switch (aValue.kind()) {
        case jsi::Value::Kind::Undefined:
            return "undefined";
        case jsi::Value::Kind::Null:
            return "null";
        case jsi::Value::Kind::Boolean:
            return "boolean";
        case jsi::Value::Kind::Number:
            return "number";
        case jsi::Value::Kind::String:
            return "string";
        case jsi::Value::Kind::Object:
            return "object";
        // Leaves the switch, so that this kind and a value outside the enumeration both give
        // "other".
        case jsi::Value::Kind::Other:
            break;
        }
        return "other";
    }

    // The parameter stays a raw jsi::Value, so the conversion exercised in these four methods is
    // the accessor itself and not the one hostMethod applies to typed parameters.
    bool AsBool(jsi::Runtime&, jsi::Value aValue) { return aValue.asBool(); }
    double AsNumber(jsi::Runtime&, jsi::Value aValue) { return aValue.asNumber(); }
    std::string AsString(jsi::Runtime& aRuntime, jsi::Value aValue) { return aValue.asString(aRuntime).utf8(aRuntime); }
    jsi::Object AsObject(jsi::Runtime& aRuntime, jsi::Value aValue) { return aValue.asObject(aRuntime); }

    jsi::Value GetProperty(jsi::Runtime& aRuntime, jsi::Object aObject, std::string aName) {
        // Passed as a C string, so a name is cut at its first null character.
        return aObject.getProperty(aRuntime, aName.c_str());
    }

    bool HasProperty(jsi::Runtime& aRuntime, jsi::Object aObject, std::string aName) {
        return aObject.hasProperty(aRuntime, aName.c_str());
    }

    jsi::Object MakeObject(jsi::Runtime& aRuntime, std::string aName, jsi::Value aValue) {
        jsi::Object object(aRuntime);
        // The key is made from the whole UTF-8 string, unlike the C string used for reading, so
        // names beyond ASCII are covered as well.
        object.setProperty(aRuntime, jsi::String::createFromUtf8(aRuntime, aName), aValue);
        return object;
    }

    jsi::Array MakeArray(jsi::Runtime& aRuntime, double aLength, jsi::Value aFill) {
        // The cast drops the fraction, so 2.7 makes two elements. The length must not be negative.
        jsi::Array array(aRuntime, static_cast<std::size_t>(aLength));
        // Each slot gets the same value; an object passed as the filler is shared by all elements,
        // not copied.
        for (std::size_t index = 0; index < array.size(aRuntime); ++index) {
            array.setValueAtIndex(aRuntime, index, aFill);
        }
        return array;
    }

    double ArrayLength(jsi::Runtime& aRuntime, jsi::Array aArray) {
        return static_cast<double>(aArray.length(aRuntime));
    }

    std::vector<double> Utf8Bytes(jsi::Runtime&, std::string aText) {
        std::vector<double> bytes;
        for (const char byte : aText) {
            // char may be signed, so it goes through unsigned char first: "é" gives 195 and 169,
            // not -61 and -87.
            bytes.push_back(static_cast<unsigned char>(byte));
        }
        return bytes;
    }

    jsi::String FromUtf8Bytes(jsi::Runtime& aRuntime, std::vector<double> aBytes) {
        std::string text;
        for (const auto byte : aBytes) {
            // The inverse of Utf8Bytes: 195 and 169 become the two bytes of "é". The numbers must
            // lie between 0 and 255, as the conversion is undefined outside that range.
            text.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
        }
        return jsi::String::createFromUtf8(aRuntime, text);
    }

    // The value goes through the argument conversion and straight back through the result
    // conversion, which shows how an absent string survives both.
    std::optional<std::string> Optional(jsi::Runtime&, std::optional<std::string> aValue) { return aValue; }

    void ThrowJSError(jsi::Runtime& aRuntime, std::string aMessage) { throw jsi::JSError(aRuntime, aMessage); }
    void ThrowStd(jsi::Runtime&, std::string aMessage) { throw std::runtime_error(aMessage); }
    // An int is not derived from std::exception, so nothing but a catch-all handler can take it;
    // the two methods above cover the error types that carry a message.
    void ThrowUnknown(jsi::Runtime&) { throw 42; }

    jsi::Value Call(jsi::Runtime& aRuntime, jsi::Function aFunction, jsi::Value aArgument) {
        // The constant true gives the callee a second argument to check. An error thrown by the
        // function is not caught here and passes on to the caller.
        return aFunction.call(aRuntime, {aArgument, jsi::Value(true)});
    }

    // The emitter is handed a converter instead of a value, because a JavaScript value can be
    // built only where a runtime is at hand.
    void Emit(jsi::Runtime&, std::string aPayload) { mOnEvent->emit(MakeEvent(aPayload)); }

    void EmitFromThread(jsi::Runtime&, std::string aPayload) {
        // Joined at once, so capturing this is valid and the emit call has returned before the
        // method does. The calling thread is blocked meanwhile, so emit must not wait for it.
        std::thread([this, aPayload] { mOnEvent->emit(MakeEvent(aPayload)); }).join();
    }

    void FailInConverter(jsi::Runtime&, std::string aMessage) {
        // The error is raised where the emitter builds the value, not by the body of this method.
        mOnEvent->emit([aMessage](jsi::Runtime&) -> jsi::Value { throw std::runtime_error(aMessage); });
    }

    double ListenerCount(jsi::Runtime&) { return static_cast<double>(mOnEvent->listenerCount()); }

    void Post(jsi::Runtime&, std::string aTag) { PostTask(aTag, 0); }

    void PostFromThread(jsi::Runtime&, std::string aTag, double aCount) {
        // One thread posts all the tasks, so they are posted in the order of their index: a count
        // of 3 posts 0, 1 and 2, and a count of 0 or less posts none.
        std::thread([this, aTag, aCount] {
            for (int index = 0; index < static_cast<int>(aCount); ++index) {
                PostTask(aTag, index);
            }
        }).join();
    }

    // The delay is the scenario (work arriving while JavaScript has nothing
    // left to do), not a wait in the test.
    void PostLater(jsi::Runtime&, std::string aTag, double aMilliseconds) {
        // Kept in mThreads instead of being joined here, so the call returns at once and the
        // thread outlasts it.
        mThreads.emplace_back([this, aTag, aMilliseconds] {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(aMilliseconds));
            PostTask(aTag, 0);
        });
    }

    void ThrowInTask(jsi::Runtime&, std::string aMessage) {
        // Thrown inside the task, when the call that posted it has no part in it any more, so the
        // host itself has to deal with the error.
        jsInvoker_->invokeAsync([aMessage](jsi::Runtime&) { throw std::runtime_error(aMessage); });
    }

    // A second Hold replaces the token of the first, so one Release is enough. Release without a
    // token does nothing.
    void Hold(jsi::Runtime&) { mKeepAlive = jsInvoker_->keepAlive(); }
    void Release(jsi::Runtime&) { mKeepAlive.reset(); }

    void ReleaseFromThread(jsi::Runtime&) {
        // The move empties mKeepAlive on the calling thread, before the new thread starts, so the
        // token is given up on the other thread. The lambda is mutable because a captured value is
        // const otherwise.
        mThreads.emplace_back([token = std::move(mKeepAlive)]() mutable { token.reset(); });
    }

private:
    AsyncEventEmitter<jsi::Value>::Converter MakeEvent(std::string aPayload) {
        // The payload is copied into the converter, which may run after the emitting call has
        // returned. The thread is looked up during the conversion, so the event tells where the
        // converter ran.
        return [aPayload](jsi::Runtime& aRuntime) {
            jsi::Object event(aRuntime);
            event.setProperty(aRuntime, "payload", jsi::String::createFromUtf8(aRuntime, aPayload));
            event.setProperty(aRuntime, "onJsThread", aRuntime.isJavaScriptThread());
            return jsi::Value(event);
        };
    }

    // Tasks hold the module weakly, as every module's tasks should.
    void PostTask(const std::string& aTag, int aIndex) {
        jsInvoker_->invokeAsync([weak = weak_from_this(), aTag, aIndex](jsi::Runtime& aRuntime) {
            // weak_from_this yields a pointer to the base type, hence the cast. If the module is
            // gone by the time the task runs, the task ends without an event.
            const auto self = std::static_pointer_cast<HostTestModule>(weak.lock());
            if (!self) {
                return;
            }
            // Looked up in the task and carried along, so the event tells which thread ran the
            // task and not which one ran the converter.
            const bool onJsThread = aRuntime.isJavaScriptThread();
            self->mOnTask->emit([aTag, aIndex, onJsThread](jsi::Runtime& aRuntime) {
                jsi::Object event(aRuntime);
                event.setProperty(aRuntime, "tag", jsi::String::createFromUtf8(aRuntime, aTag));
                event.setProperty(aRuntime, "index", aIndex);
                event.setProperty(aRuntime, "onJsThread", onJsThread);
                return jsi::Value(event);
            });
        });
    }

    std::shared_ptr<AsyncEventEmitter<jsi::Value>> mOnEvent = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    std::shared_ptr<AsyncEventEmitter<jsi::Value>> mOnTask = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    // Empty while nothing is held.
    std::shared_ptr<void> mKeepAlive;
    // Declared last and so destroyed first: each jthread joins in its destructor while the
    // emitters and the base class still exist. A delayed thread that wakes up then finds its weak
    // pointer expired, so its task does nothing.
    std::vector<std::jthread> mThreads;
};

CxxModuleFactory MakeFactory(std::string aName) {
    // Each call makes a new module. It has to be owned by a shared pointer, or weak_from_this in
    // PostTask would give an empty one.
    return [aName](std::shared_ptr<CallInvoker> aJSInvoker) {
        return std::make_shared<HostTestModule>(aName, std::move(aJSInvoker));
    };
}

// Registered when the test addon is loaded, next to the real modules. The
// second registration of "ParvelHostTestReplaced" replaces the first.
const bool gHostTestModulesRegistered = [] {
    registerCxxModuleToGlobalModuleMap("ParvelHostTestModule", MakeFactory("ParvelHostTestModule"));
    // Both use the same key and differ only in the name they pass on, so Name() shows which
    // registration is in force: "second".
    registerCxxModuleToGlobalModuleMap("ParvelHostTestReplaced", MakeFactory("first"));
    registerCxxModuleToGlobalModuleMap("ParvelHostTestReplaced", MakeFactory("second"));
    // The value only gives the constant an initializer, so that the registrations run during
    // static initialization.
    return true;
}();

} // namespace
