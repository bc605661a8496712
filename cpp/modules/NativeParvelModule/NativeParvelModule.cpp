/*
 * Carries calls from JavaScript to the engine mParvel and engine events back to the emitters of
 * this class. Events arrive through mContext, where the constructor registers one callback per
 * event. Calls go straight to mParvel, but paths are checked for NUL first where a method passes
 * one on by itself. Calls that announce files put a hold on announcements, which a task posted to
 * the JavaScript thread releases. The last group, from GetFileModified on, also turns the engine's
 * exceptions into JavaScript errors.
 */
#include "cpp/modules/NativeParvelModule/NativeParvelModule.hpp"

#include <cstdint>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "ipc/networking/security/Identity.hpp"

namespace facebook::react {

namespace {

// A file name ends at NUL: the engine would read or write another file than
// the one JavaScript named.
void RefuseNul(jsi::Runtime& aRuntime, const std::string& aPath, const char* aWhat) {
    // The search covers the whole length of the std::string, so it also sees a NUL in the middle,
    // as in "a.txt", NUL, ".bak", which a C file call would open as "a.txt".
    if (aPath.find('\0') != std::string::npos) {
        // {:?} prints the path quoted and escaped, so the NUL shows in the message instead of
        // cutting it.
        throw jsi::JSError(aRuntime, fmt::format("The {} {:?} holds a NUL character!", aWhat, aPath));
    }
}

} // namespace

// The base gets a copy of the invoker before the parameter is moved into mJSInvoker, so mContext
// must be built from the member: the parameter is empty by then. Members are built in the order of
// their declaration, which has to keep mJSInvoker, mContext and mParvel in this sequence, since
// each is used by the next.
NativeParvelModule::NativeParvelModule(std::shared_ptr<CallInvoker> aJSInvoker)
    : NativeParvelModuleCxxSpec(aJSInvoker), mJSInvoker(std::move(aJSInvoker)), mContext(mJSInvoker, *this),
      mParvel(&mContext) {
    AddCallbacks();
}

// Members go in reverse order: first the keep-alive, then the engine, then the context the engine
// points to. Declaring mContext after mParvel would leave the engine with a dangling pointer while
// it is destroyed.
NativeParvelModule::~NativeParvelModule() = default;

// Ties each event type to a name and to the emitter of that name. The lambdas hold a plain this,
// which does not keep the module alive. A new event needs its own entry here to reach JavaScript.
void NativeParvelModule::AddCallbacks() {
    using NQM::Parvel;
    mContext.AddCallback<Parvel::SendTextEvent>("OnSendText",
                                                [this](Parvel::SendTextEvent aEvent) { emitOnSendText(aEvent); });
    mContext.AddCallback<Parvel::SendFileInfoEvent>(
        "OnSendFileInfo", [this](Parvel::SendFileInfoEvent aEvent) { emitOnSendFileInfo(aEvent); });
    mContext.AddCallback<Parvel::SendProgressFileEvent>(
        "OnSendProgressFile", [this](Parvel::SendProgressFileEvent aEvent) { emitOnSendProgressFile(aEvent); });
    mContext.AddCallback<Parvel::ReceiveTextEvent>(
        "OnReceiveText", [this](Parvel::ReceiveTextEvent aEvent) { emitOnReceiveText(aEvent); });
    mContext.AddCallback<Parvel::ReceiveFileInfoEvent>(
        "OnReceiveFileInfo", [this](Parvel::ReceiveFileInfoEvent aEvent) { emitOnReceiveFileInfo(aEvent); });
    mContext.AddCallback<Parvel::ReceiveProgressFileEvent>(
        "OnReceiveProgressFile",
        [this](Parvel::ReceiveProgressFileEvent aEvent) { emitOnReceiveProgressFile(aEvent); });
    mContext.AddCallback<Parvel::ChangeMessageStatusEvent>(
        "OnChangeMessageStatus",
        [this](Parvel::ChangeMessageStatusEvent aEvent) { emitOnChangeMessageStatus(aEvent); });
    mContext.AddCallback<Parvel::PeerAddEvent>("OnPeerAdd",
                                               [this](Parvel::PeerAddEvent aEvent) { emitOnPeerAdd(aEvent); });
    mContext.AddCallback<Parvel::PeerUpdateEvent>("OnPeerUpdate",
                                                  [this](Parvel::PeerUpdateEvent aEvent) { emitOnPeerUpdate(aEvent); });
    mContext.AddCallback<Parvel::ErrorEvent>("OnError", [this](Parvel::ErrorEvent aEvent) { emitOnError(aEvent); });
    mContext.AddCallback<Parvel::PeerIdentityChangedEvent>(
        "OnPeerIdentityChanged",
        [this](Parvel::PeerIdentityChangedEvent aEvent) { emitOnPeerIdentityChanged(aEvent); });
    mContext.AddCallback<Parvel::TransferEndEvent>(
        "OnTransferEnd", [this](Parvel::TransferEndEvent aEvent) { emitOnTransferEnd(aEvent); });
}

void NativeParvelModule::Start(jsi::Runtime&) {
    // The engine starts first: if that throws, no keep-alive has been taken. A second Start finds
    // mKeepAlive set and keeps the one it has.
    mParvel.Start();
    // A stopped engine never runs again: nothing to stay alive for.
    if (!mKeepAlive && !mParvel.IsStopped()) {
        mKeepAlive = mJSInvoker->keepAlive();
    }
}

void NativeParvelModule::Stop(jsi::Runtime&) {
    // The host is held until the engine's Stop has returned. Without an earlier Start the reset
    // does nothing.
    mParvel.Stop();
    mKeepAlive.reset();
}

std::vector<IPC::Utilities::IPs::NIC> NativeParvelModule::GetNICs(jsi::Runtime&) {
    return mParvel.GetNICs();
}

void NativeParvelModule::AddCandidate(jsi::Runtime&, std::string aIp) {
    mParvel.AddCandidate(aIp);
}

void NativeParvelModule::RefreshPeerStatus(jsi::Runtime&, ContentPeer aPeer) {
    mParvel.RefreshPeerStatus(aPeer);
}

NativeParvelModule::ContentPeer NativeParvelModule::GetPeerSelf(jsi::Runtime&) {
    return mParvel.GetPeerSelf();
}

void NativeParvelModule::SetName(jsi::Runtime&, std::string aName) {
    mParvel.SetName(aName);
}

void NativeParvelModule::SetOnline(jsi::Runtime&, bool aOnline) {
    mParvel.SetOnline(aOnline);
}

NativeParvelModule::ContentText NativeParvelModule::SendText(jsi::Runtime&, std::string aIp, std::string aText) {
    return mParvel.SendText(aIp, aText);
}

NativeParvelModule::ContentFileInfo NativeParvelModule::SendFileInfo(jsi::Runtime& aRuntime, std::string aIp,
                                                                     std::string aPath) {
    // The check comes before the hold, so a refused path leaves no hold behind. The hold comes
    // before the send, so that even the first file of a turn is announced under it.
    RefuseNul(aRuntime, aPath, "path");
    HoldAnnouncementsForThisTurn();
    return mParvel.SendFileInfo(aIp, aPath);
}

// The first call of a turn takes the hold and posts its release; later calls find the flag set and
// return. Three SendFileInfo calls in one turn thus make one hold, one posted task and one
// release.
void NativeParvelModule::HoldAnnouncementsForThisTurn() {
    if (mHoldingAnnouncements) {
        return;
    }
    mHoldingAnnouncements = true;
    mParvel.HoldAnnouncements();
    // The task may run after the module is gone, so it carries a weak reference and touches this
    // only once lock() succeeds. The locked pointer then keeps the module alive to the end of the
    // block.
    mJSInvoker->invokeAsync([owner = weak_from_this(), this](jsi::Runtime&) {
        if (const auto alive = owner.lock()) {
            mHoldingAnnouncements = false;
            mParvel.ReleaseAnnouncements();
        }
    });
}

void NativeParvelModule::SendFileRequest(jsi::Runtime& aRuntime, std::string aIp, std::string aReceiverPath,
                                         ContentFileInfo aFileInfo) {
    RefuseNul(aRuntime, aReceiverPath, "receiver path");
    mParvel.SendFileRequest(aIp, aReceiverPath, aFileInfo);
}

void NativeParvelModule::CancelFileTransfer(jsi::Runtime&, IPC::Utilities::GUID aGuid) {
    mParvel.CancelFileTransfer(aGuid);
}

void NativeParvelModule::Broadcast(jsi::Runtime&) {
    mParvel.Broadcast();
}

void NativeParvelModule::UpdateMessageStatus(jsi::Runtime&, std::string aIp, ContentStatus aStatus) {
    mParvel.UpdateMessageStatus(aIp, aStatus);
}

std::string NativeParvelModule::GetFingerprint(jsi::Runtime&) {
    return mParvel.GetFingerprint();
}

std::string NativeParvelModule::GetFingerprintCode(jsi::Runtime&) {
    return mParvel.GetFingerprintCode();
}

NQM::Parvel::PeerSecurity NativeParvelModule::GetPeerSecurity(jsi::Runtime&, std::string aIp) {
    return mParvel.GetPeerSecurity(aIp);
}

std::string NativeParvelModule::GetCodeOfFingerprint(jsi::Runtime&, std::string aFingerprint) {
    // Works on the text alone and does not ask the engine, so the fingerprint need not belong to a
    // known peer.
    return IPC::Networking::Security::Identity::CodeOf(aFingerprint);
}

bool NativeParvelModule::MarkPeerVerified(jsi::Runtime&, std::string aIp) {
    return mParvel.MarkPeerVerified(aIp);
}

bool NativeParvelModule::ForgetPeer(jsi::Runtime&, std::string aIp) {
    return mParvel.ForgetPeer(aIp);
}

namespace {

// As every 64-bit integer from JavaScript is read (see UInt64FromJs).
std::uint64_t ReadUInt64(const std::string& aText) {
    // A text that does not begin with a number throws std::invalid_argument, one beyond the range
    // std::out_of_range.
    return std::stoull(aText);
}

// The engine's refusals (a file that changed, say) reach JavaScript as an Error with their text.
template <typename Call> void Refusing(jsi::Runtime& aRuntime, Call&& aCall) {
    // The call runs at once, inside this function, which is why the callers' lambdas may capture
    // their locals by reference.
    try {
        aCall();
    } catch (const std::exception& aError) {
        throw jsi::JSError(aRuntime, aError.what());
    }
}

} // namespace

std::string NativeParvelModule::GetFileModified(jsi::Runtime& aRuntime, std::string aPath) {
    RefuseNul(aRuntime, aPath, "path");
    std::uint64_t modified = 0;
    // Refusing returns nothing, so the result comes out through the captured variable. It leaves
    // as decimal text, the form in which ServeFileInfo and ResendFileInfo take aModified.
    Refusing(aRuntime, [&] { modified = mParvel.GetFileModified(aPath); });
    return std::to_string(modified);
}

void NativeParvelModule::ServeFileInfo(jsi::Runtime& aRuntime, std::string aIp, ContentFileInfo aFileInfo,
                                       std::string aModified) {
    // The path is already inside the record, so its stored form is checked. native() is a
    // std::string on POSIX systems; on Windows it is a wide string and would not fit RefuseNul.
    RefuseNul(aRuntime, aFileInfo.GetPath().native(), "path");
    const auto modified = ReadUInt64(aModified);
    Refusing(aRuntime, [&] { mParvel.ServeFileInfo(aIp, aFileInfo, modified); });
}

void NativeParvelModule::ResendFileInfo(jsi::Runtime& aRuntime, std::string aIp, ContentFileInfo aFileInfo,
                                        std::string aModified) {
    RefuseNul(aRuntime, aFileInfo.GetPath().native(), "path");
    const auto modified = ReadUInt64(aModified);
    // Both arguments are checked by now, so a bad one takes no hold. If the engine refuses below,
    // the posted task still releases the hold. A SendFileInfo in the same turn shares it.
    HoldAnnouncementsForThisTurn();
    Refusing(aRuntime, [&] { mParvel.ResendFileInfo(aIp, aFileInfo, modified); });
}

void NativeParvelModule::ResendText(jsi::Runtime& aRuntime, std::string aIp, ContentText aText) {
    Refusing(aRuntime, [&] { mParvel.ResendText(aIp, aText); });
}

void NativeParvelModule::DeclineFileInfo(jsi::Runtime& aRuntime, std::string aIp, IPC::Utilities::GUID aGuid) {
    Refusing(aRuntime, [&] { mParvel.DeclineFileInfo(aIp, aGuid); });
}

} // namespace facebook::react
