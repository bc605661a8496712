#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cpp/modules/NativeParvelModule/NativeParvelModuleCxxSpec.hpp"
#include "cpp/shared/Parvel.hpp"
#include "cpp/shared/ParvelContext.hpp"

namespace facebook::react {

// "ReactNativeParvelModule": the transfer engine for JavaScript. Creating
// the module builds the engine; destroying it stops and destroys the engine.
// Every method is a thin call of the facade; every engine event reaches the
// listeners of the event of the same name, later, on the JavaScript thread.
class NativeParvelModule : public NativeParvelModuleCxxSpec<NativeParvelModule> {
public:
    using ContentPeer = NQM::Parvel::ContentPeer;
    using ContentText = NQM::Parvel::ContentText;
    using ContentFileInfo = NQM::Parvel::ContentFileInfo;
    using ContentStatus = NQM::Parvel::ContentStatus;

    explicit NativeParvelModule(std::shared_ptr<CallInvoker> aJSInvoker);
    ~NativeParvelModule() override;

    // While the engine runs, the module keeps the host alive.
    void Start(jsi::Runtime& aRuntime);
    void Stop(jsi::Runtime& aRuntime);
    std::vector<IPC::Utilities::IPs::NIC> GetNICs(jsi::Runtime& aRuntime);
    void AddCandidate(jsi::Runtime& aRuntime, std::string aIp);
    void RefreshPeerStatus(jsi::Runtime& aRuntime, ContentPeer aPeer);
    ContentPeer GetPeerSelf(jsi::Runtime& aRuntime);
    void SetName(jsi::Runtime& aRuntime, std::string aName);
    void SetOnline(jsi::Runtime& aRuntime, bool aOnline);
    ContentText SendText(jsi::Runtime& aRuntime, std::string aIp, std::string aText);
    ContentFileInfo SendFileInfo(jsi::Runtime& aRuntime, std::string aIp, std::string aPath);
    void SendFileRequest(jsi::Runtime& aRuntime, std::string aIp, std::string aReceiverPath, ContentFileInfo aFileInfo);
    void CancelFileTransfer(jsi::Runtime& aRuntime, IPC::Utilities::GUID aGuid);
    void Broadcast(jsi::Runtime& aRuntime);
    void UpdateMessageStatus(jsi::Runtime& aRuntime, std::string aIp, ContentStatus aStatus);
    std::string GetFingerprint(jsi::Runtime& aRuntime);
    std::string GetFingerprintCode(jsi::Runtime& aRuntime);
    NQM::Parvel::PeerSecurity GetPeerSecurity(jsi::Runtime& aRuntime, std::string aIp);
    bool MarkPeerVerified(jsi::Runtime& aRuntime, std::string aIp);
    // The short code of any fingerprint (a key that was refused, say), "" for a text that is none.
    std::string GetCodeOfFingerprint(jsi::Runtime& aRuntime, std::string aFingerprint);
    bool ForgetPeer(jsi::Runtime& aRuntime, std::string aIp);
    // Offers and texts kept by the application across a restart or while a peer is away.
    std::string GetFileModified(jsi::Runtime& aRuntime, std::string aPath);
    void ServeFileInfo(jsi::Runtime& aRuntime, std::string aIp, ContentFileInfo aFileInfo, std::string aModified);
    void ResendFileInfo(jsi::Runtime& aRuntime, std::string aIp, ContentFileInfo aFileInfo, std::string aModified);
    void ResendText(jsi::Runtime& aRuntime, std::string aIp, ContentText aText);
    void DeclineFileInfo(jsi::Runtime& aRuntime, std::string aIp, IPC::Utilities::GUID aGuid);

private:
    void AddCallbacks();
    // The files that one turn of the JavaScript thread announces are one offer (an application announces an
    // offer's files one call after another): their announcements go out together, once all are hashed.
    void HoldAnnouncementsForThisTurn();

    std::shared_ptr<CallInvoker> mJSInvoker;
    NQM::ParvelContext mContext;
    // A hold of this turn's announcements is on (on the JavaScript thread only).
    bool mHoldingAnnouncements = false;
    NQM::Parvel mParvel;
    std::shared_ptr<void> mKeepAlive;
};

} // namespace facebook::react
