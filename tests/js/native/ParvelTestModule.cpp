// "ParvelConversionTestModule": exists only in the test addon. It hands the
// engine's records to JavaScript and back through the conversions of the
// parvel module, and raises events through the parvel event context from
// other threads, as the engine does.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/AsyncEventEmitter.hpp"
#include "cpp/host/react/CallFromJs.hpp"
#include "cpp/host/react/CxxModuleRegistry.hpp"
#include "cpp/host/react/TurboModule.hpp"
#include "cpp/modules/NativeParvelModule/NativeParvelModuleCxxSpec.hpp"
#include "cpp/shared/ParvelContext.hpp"

namespace {

using namespace facebook;
using namespace facebook::react;
using IPC::Models::Progress;
using IPC::Networking::Messages::Contents::ContentError;
using IPC::Networking::Messages::Contents::ContentFileInfo;
using IPC::Networking::Messages::Contents::ContentPeer;
using IPC::Networking::Messages::Contents::ContentStatus;
using IPC::Networking::Messages::Contents::ContentText;
using IPC::Utilities::GUID;
using IPC::Utilities::IPs::NIC;

using ProgressEvent = NativeParvelModuleSendProgressFileEventArgs<ContentPeer, Progress>;
using ErrorEvent = NativeParvelModuleErrorEventArgs<ContentError>;

class ParvelTestModule : public TurboModule {
public:
    // Makes the module ready in one go: the method table, the two emitters under their event
    // names, and the callbacks in mContext that pass raised events to those emitters.
    explicit ParvelTestModule(std::shared_ptr<CallInvoker> aJSInvoker)
        : TurboModule("ParvelConversionTestModule", aJSInvoker), mContext(aJSInvoker, *this) {
        using M = ParvelTestModule;
        // The number is the count of JavaScript arguments, without the runtime, and has to agree
        // with the method's signature: MakeProgress takes five after jsi::Runtime&, so its entry
        // says 5.
        methodMap_["EchoPeer"] = {1, &bridging::hostMethod<M, &M::EchoPeer>};
        methodMap_["EchoFileInfo"] = {1, &bridging::hostMethod<M, &M::EchoFileInfo>};
        methodMap_["EchoStatus"] = {1, &bridging::hostMethod<M, &M::EchoStatus>};
        methodMap_["EchoGuid"] = {1, &bridging::hostMethod<M, &M::EchoGuid>};
        methodMap_["TakeText"] = {1, &bridging::hostMethod<M, &M::TakeText>};
        methodMap_["TakeError"] = {1, &bridging::hostMethod<M, &M::TakeError>};
        methodMap_["TakeProgress"] = {1, &bridging::hostMethod<M, &M::TakeProgress>};
        methodMap_["TakeNIC"] = {1, &bridging::hostMethod<M, &M::TakeNIC>};
        methodMap_["MakeText"] = {3, &bridging::hostMethod<M, &M::MakeText>};
        methodMap_["MakeError"] = {1, &bridging::hostMethod<M, &M::MakeError>};
        methodMap_["MakeProgress"] = {5, &bridging::hostMethod<M, &M::MakeProgress>};
        methodMap_["MakeNICs"] = {1, &bridging::hostMethod<M, &M::MakeNICs>};
        methodMap_["MakeStatusOfValue"] = {1, &bridging::hostMethod<M, &M::MakeStatusOfValue>};
        methodMap_["Burst"] = {1, &bridging::hostMethod<M, &M::Burst>};
        methodMap_["RaiseHere"] = {1, &bridging::hostMethod<M, &M::RaiseHere>};
        methodMap_["RaiseUnregistered"] = {0, &bridging::hostMethod<M, &M::RaiseUnregistered>};
        methodMap_["Hold"] = {0, &bridging::hostMethod<M, &M::Hold>};
        methodMap_["Release"] = {0, &bridging::hostMethod<M, &M::Release>};
        // The map shares the emitter with the member, so what the callbacks below emit through
        // mOnProgress reaches the listeners of the entry.
        eventEmitterMap_["OnSendProgressFile"] = mOnProgress;
        eventEmitterMap_["OnError"] = mOnError;
        // The callback has no runtime to convert with, so it emits a function that converts once
        // it is given one. That function holds copies of the event and the invoker, because aEvent
        // is gone when the callback returns.
        mContext.AddCallback<ProgressEvent>("OnSendProgressFile", [this](ProgressEvent aEvent) {
            mOnProgress->emit(
                [aEvent, jsInvoker = jsInvoker_](jsi::Runtime& rt) { return bridging::toJs(rt, aEvent, jsInvoker); });
        });
        mContext.AddCallback<ErrorEvent>("OnError", [this](ErrorEvent aEvent) {
            mOnError->emit(
                [aEvent, jsInvoker = jsInvoker_](jsi::Runtime& rt) { return bridging::toJs(rt, aEvent, jsInvoker); });
        });
        // A second callback under a name that has one is dropped.
        mContext.AddCallback<ErrorEvent>("OnError", [this](ErrorEvent) {
            // Emits a plain string instead of an error record, so a listener could tell if this
            // callback had taken the first one's place.
            mOnError->emit([](jsi::Runtime& rt) { return jsi::Value(jsi::String::createFromUtf8(rt, "replaced")); });
        });
    }

    // The echo methods have empty work on purpose: the argument is converted from JavaScript on
    // the way in and the result back on the way out, so one call covers both directions.
    ContentPeer EchoPeer(jsi::Runtime&, ContentPeer aPeer) { return aPeer; }
    ContentFileInfo EchoFileInfo(jsi::Runtime&, ContentFileInfo aInfo) { return aInfo; }
    ContentStatus EchoStatus(jsi::Runtime&, ContentStatus aStatus) { return aStatus; }
    GUID EchoGuid(jsi::Runtime&, GUID aGuid) { return aGuid; }
    // The Take methods exercise the conversion from JavaScript alone; nothing is returned, so a
    // record's way back plays no part.
    void TakeText(jsi::Runtime&, ContentText) {}
    void TakeError(jsi::Runtime&, ContentError) {}
    void TakeProgress(jsi::Runtime&, Progress) {}
    void TakeNIC(jsi::Runtime&, NIC) {}

    // The timestamp comes as decimal text because a JavaScript number is exact only up to 2^53:
    // 9007199254740993 would arrive as 9007199254740992. std::stoull throws on text without
    // leading digits and on values beyond 64 bits.
    ContentText MakeText(jsi::Runtime&, GUID aGuid, std::string aText, std::string aTimestamp) {
        return ContentText(aGuid, aText, std::stoull(aTimestamp));
    }
    ContentError MakeError(jsi::Runtime&, std::string aMessage) { return ContentError(aMessage); }
    Progress MakeProgress(jsi::Runtime&, Progress::Type aType, double aCurrent, double aTotal, double aPercentage,
                          GUID aGuid) {
        return Progress(aType, aCurrent, aTotal, aPercentage, aGuid);
    }
    // Reads the flat list in threes, one NIC for each. Seven strings give two NICs and the seventh
    // is left out; fewer than three give an empty list.
    std::vector<NIC> MakeNICs(jsi::Runtime&, std::vector<std::string> aFields) {
        std::vector<NIC> nics;
        // The addition stands on the left because aFields.size() - 2 would wrap around for a list
        // of none or one.
        for (std::size_t index = 0; index + 2 < aFields.size(); index += 3) {
            nics.push_back({aFields[index], aFields[index + 1], aFields[index + 2]});
        }
        return nics;
    }
    // A status whose type is given by number, to reach values without a name.
    ContentStatus MakeStatusOfValue(jsi::Runtime&, double aType) {
        // The fraction is cut off, so 42.9 becomes 42; the number has to fit an int.
        return ContentStatus(GUID(GUID::Bytes{}), static_cast<ContentStatus::Type>(static_cast<int>(aType)));
    }

    // Raises the progress events 0 to count - 1 on a thread of its own and
    // waits for it here, on the JavaScript thread: none can be delivered
    // before all have been raised. Answers how many were posted.
    double Burst(jsi::Runtime&, double aCount) {
        // Written by the thread through a reference and read here only after join, so it needs no
        // lock.
        double posted = 0;
        std::thread([this, aCount, &posted] {
            const GUID guid;
            // A count of zero or less raises nothing and answers 0.
            for (int index = 0; index < static_cast<int>(aCount); ++index) {
                ContentPeer peer("burst", true);
                peer.SetIp("10.0.0.1");
                // The percentage follows from the index: with a count of 4 the events carry 0, 25,
                // 50 and 75, so 100 is not reached.
                const Progress progress(Progress::Type::SEND, index, aCount, 100.0 * index / aCount, guid);
                posted += mContext.Invoke<ProgressEvent>("OnSendProgressFile", peer, progress) ? 1 : 0;
                // The records are the raiser's: changing them now must not show.
                peer.SetName("changed after raising");
            }
        }).join();
        return posted;
    }

    // Raises on the JavaScript thread itself, where Burst raises from another one.
    bool RaiseHere(jsi::Runtime&, std::string aMessage) {
        return mContext.Invoke<ErrorEvent>("OnError", ContentError(aMessage));
    }

    // The constructor adds no callback under this name, so the answer shows what Invoke returns
    // when there is none.
    bool RaiseUnregistered(jsi::Runtime&) { return mContext.Invoke<ErrorEvent>("OnUnknown", ContentError("x")); }

    // The handle stays in mKeepAlive until Release. A second Hold replaces the first handle, so a
    // single Release lets go of both.
    void Hold(jsi::Runtime&) { mKeepAlive = jsInvoker_->keepAlive(); }
    void Release(jsi::Runtime&) { mKeepAlive.reset(); }

private:
    // The emitters stand before mContext, so they are destroyed after it and outlive the callbacks
    // it was given, which use them.
    std::shared_ptr<AsyncEventEmitter<jsi::Value>> mOnProgress = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    std::shared_ptr<AsyncEventEmitter<jsi::Value>> mOnError = std::make_shared<AsyncEventEmitter<jsi::Value>>();
    NQM::ParvelContext mContext;
    std::shared_ptr<void> mKeepAlive;
};

// The constant exists for its initializer, which registers the module while the addon's statics
// are set up, before JavaScript can ask for it by name.
const bool gConversionTestModuleRegistered = [] {
    // The name matches the one the constructor hands to TurboModule. Each call of the factory
    // makes a new module around the invoker it gets.
    registerCxxModuleToGlobalModuleMap("ParvelConversionTestModule", [](std::shared_ptr<CallInvoker> aJSInvoker) {
        return std::make_shared<ParvelTestModule>(std::move(aJSInvoker));
    });
    return true;
}();

} // namespace
