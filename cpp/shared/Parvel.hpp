#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cpp/modules/NativeParvelModule/NativeParvelModuleEventArgs.hpp"
#include "cpp/shared/ParvelContext.hpp"
#include "ipc/models/Progress.hpp"
#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerNetwork.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ipc/utilities/ips/NIC.hpp"
#include "ipc/utilities/threads/Thread.hpp"

namespace NQM {

// The one object that drives the transfer engine: it owns the settings, the
// engine and the thread that runs it, and passes every engine event on to
// the context, which delivers it on the JavaScript thread. Its operations are
// called on the JavaScript thread.
class Parvel final : public IPC::Networking::IContextHandler {
public:
    using ContentPeer = IPC::Networking::Messages::Contents::ContentPeer;
    using ContentText = IPC::Networking::Messages::Contents::ContentText;
    using ContentFileInfo = IPC::Networking::Messages::Contents::ContentFileInfo;
    using ContentStatus = IPC::Networking::Messages::Contents::ContentStatus;
    using ContentError = IPC::Networking::Messages::Contents::ContentError;
    using Progress = IPC::Models::Progress;

    // The payload of each event, as its callback in the context takes it.
    using SendTextEvent = facebook::react::NativeParvelModuleSendTextEventArgs<ContentPeer, ContentText>;
    using SendFileInfoEvent = facebook::react::NativeParvelModuleSendFileInfoEventArgs<ContentPeer, ContentFileInfo>;
    using SendProgressFileEvent = facebook::react::NativeParvelModuleSendProgressFileEventArgs<ContentPeer, Progress>;
    using ReceiveTextEvent = facebook::react::NativeParvelModuleReceiveTextEventArgs<ContentPeer, ContentText>;
    using ReceiveFileInfoEvent =
        facebook::react::NativeParvelModuleReceiveFileInfoEventArgs<ContentPeer, ContentFileInfo>;
    using ReceiveProgressFileEvent =
        facebook::react::NativeParvelModuleReceiveProgressFileEventArgs<ContentPeer, Progress>;
    using ChangeMessageStatusEvent =
        facebook::react::NativeParvelModuleChangeMessageStatusEventArgs<ContentPeer, ContentStatus>;
    using PeerAddEvent = facebook::react::NativeParvelModulePeerAddEventArgs<ContentPeer>;
    using PeerUpdateEvent = facebook::react::NativeParvelModulePeerUpdateEventArgs<ContentPeer>;
    using ErrorEvent = facebook::react::NativeParvelModuleErrorEventArgs<ContentError>;
    using PeerSecurity = IPC::Networking::Security::PeerSecurity;
    using PeerIdentityChangedEvent =
        facebook::react::NativeParvelModulePeerIdentityChangedEventArgs<PeerSecurity, std::string>;
    using TransferEnd = IPC::Models::TransferEnd;
    using TransferEndEvent = facebook::react::NativeParvelModuleTransferEndEventArgs<ContentPeer, TransferEnd>;

    // Builds the whole engine: sockets bound, first work queued, nothing run.
    // Throws std::system_error when a port is taken.
    explicit Parvel(ParvelContext* aContext);
    // Stops the engine and waits for its run thread first.
    ~Parvel();

    Parvel(const Parvel&) = delete;
    Parvel& operator=(const Parvel&) = delete;

    // Runs the engine on a thread of its own and returns at once. While that
    // thread runs, a further Start does nothing and answers false. After Stop
    // the engine stays inert: the thread starts and ends at once.
    bool Start();
    // Stops the engine for good and waits for its run thread to end.
    void Stop();
    // Whether the engine has been stopped (and so will not run again).
    bool IsStopped();

    std::vector<IPC::Utilities::IPs::NIC> GetNICs();
    void AddCandidate(const std::string& aIp);
    void RefreshPeerStatus(const ContentPeer& aPeer);
    ContentPeer GetPeerSelf();
    void SetName(const std::string& aName);
    void SetOnline(bool aOnline);
    // Answer the record that went out, with its GUID and timestamp.
    ContentText SendText(const std::string& aIp, const std::string& aText);
    ContentFileInfo SendFileInfo(const std::string& aIp, const std::string& aPath);
    // Announcements given between a hold and its release go out together, once all their files are hashed.
    void HoldAnnouncements();
    void ReleaseAnnouncements();
    void SendFileRequest(const std::string& aIp, const std::string& aReceiverPath, const ContentFileInfo& aFileInfo);
    void CancelFileTransfer(const IPC::Utilities::GUID& aGuid);
    void Broadcast();
    void UpdateMessageStatus(const std::string& aIp, const ContentStatus& aStatus);
    // Encryption (see ManagerNetwork). It is on when the environment names the folder of this machine's
    // identity (PARVEL_CONFIG), and refuses plaintext when PARVEL_REQUIRE_ENCRYPTION is 1.
    std::string GetFingerprint();
    std::string GetFingerprintCode();
    PeerSecurity GetPeerSecurity(const std::string& aIp);
    bool MarkPeerVerified(const std::string& aIp);
    bool ForgetPeer(const std::string& aIp);
    // The file's modification time in milliseconds since the epoch; throws when there is no file.
    std::uint64_t GetFileModified(const std::string& aPath);
    // Serves an offer made before a restart; throws when the file changed since (size or modification time).
    void ServeFileInfo(const std::string& aIp, const ContentFileInfo& aFileInfo, std::uint64_t aModified);
    // Announces an offer again under its own GUID, checked as ServeFileInfo checks it.
    void ResendFileInfo(const std::string& aIp, const ContentFileInfo& aFileInfo, std::uint64_t aModified);
    // Sends a text again under its own GUID and timestamp.
    void ResendText(const std::string& aIp, const ContentText& aText);
    // Declines an offer received from the peer at aIp, and tells that peer.
    void DeclineFileInfo(const std::string& aIp, const IPC::Utilities::GUID& aGuid);

    void OnSendText(const ContentPeer& aPeer, const ContentText& aText) override;
    void OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) override;
    void OnSendProgressFile(const ContentPeer& aPeer, const Progress& aProgress) override;
    void OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) override;
    void OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) override;
    void OnReceiveProgressFile(const ContentPeer& aPeer, const Progress& aProgress) override;
    void OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) override;
    void OnPeerAdd(const ContentPeer& aPeer) override;
    void OnPeerUpdate(const ContentPeer& aPeer) override;
    // Goes to JavaScript only; not logged.
    void OnError(const ContentError& aError) override;
    void OnPeerIdentityChanged(const PeerSecurity& aKnown, const std::string& aSeenFingerprint) override;
    void OnTransferEnd(const ContentPeer& aPeer, const TransferEnd& aEnd) override;

private:
    // Waits for a run thread, if there is one.
    void Join();

    ParvelContext* mContext;
    IPC::Networking::Configuration mConfiguration;
    IPC::Utilities::Thread mThread;
    std::atomic<bool> mRunning{false};
    IPC::Networking::Managers::ManagerNetwork mManagerNetwork;
};

} // namespace NQM
