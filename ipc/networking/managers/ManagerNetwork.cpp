#include "ipc/networking/managers/ManagerNetwork.hpp"

#include "ipc/networking/managers/DeliveryFailure.hpp"
#include "ipc/networking/managers/ManagerBroadcast.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerTCP.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;

ManagerNetwork::ManagerNetwork(IContextHandler& aContextHandler, const Configuration& aConfiguration)
    : mManagerCore(std::make_unique<ManagerCore>(aContextHandler, aConfiguration)),
      mManagerBroadcast(std::make_unique<ManagerBroadcast>(*mManagerCore)),
      mManagerTCP(std::make_unique<ManagerTCP>(*mManagerCore)) {}

ManagerNetwork::~ManagerNetwork() {
    mManagerCore->Stop();
    // Workers still inside a handler would otherwise touch managers destroyed below.
    std::unique_lock lock(mMutexRun);
    mRunEnded.wait(lock, [this] { return mRunning == 0; });
}

void ManagerNetwork::Run() {
    {
        std::lock_guard lock(mMutexRun);
        ++mRunning;
    }
    struct RunEnd {
        ManagerNetwork& mNetwork;
        ~RunEnd() {
            std::lock_guard lock(mNetwork.mMutexRun);
            --mNetwork.mRunning;
            mNetwork.mRunEnded.notify_all();
        }
    } runEnd{*this};
    mManagerCore->Run();
}

void ManagerNetwork::Stop() {
    mManagerCore->Stop();
}

Wrappers::IOContext& ManagerNetwork::GetIOContext() {
    return *mManagerCore;
}

Utilities::IPs::IPFinder& ManagerNetwork::GetIPFinder() {
    return mManagerCore->GetIPFinder();
}

void ManagerNetwork::AddCandidate(const std::string& aIp) {
    mManagerCore->GetManagerPeers().AddCandidate(aIp);
}

void ManagerNetwork::RefreshPeerStatus(const Messages::Contents::ContentPeer& aPeer) {
    mManagerCore->GetManagerPeers().RefreshPeerStatus(aPeer);
}

Messages::Contents::ContentPeer ManagerNetwork::GetPeerSelf() {
    return mManagerCore->GetManagerPeers().GetPeerSelf();
}

void ManagerNetwork::SetName(const std::string& aName) {
    mManagerCore->GetManagerPeers().SetName(aName);
}

void ManagerNetwork::SetOnline(bool aOnline) {
    mManagerCore->GetManagerPeers().SetOnline(aOnline);
}

void ManagerNetwork::CancelFileTransfer(const Utilities::GUID& aGuid) {
    mManagerCore->GetManagerFilesTransfer().CancelFileTransfer(aGuid);
}

void ManagerNetwork::Broadcast() {
    mManagerBroadcast->Broadcast();
}

void ManagerNetwork::SendText(const std::string& aIp, const Messages::Contents::ContentText& aText) {
    Message message(new Messages::MessageText(aText));
    SendOrFail(aIp, message);
}

void ManagerNetwork::SendFileInfo(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo) {
    // Requests are served only for files announced here.
    mManagerCore->GetManagerFilesTransfer().AddAnnouncement(aInfo);
    Message message(new Messages::MessageFileInfo(aInfo));
    SendOrFail(aIp, message);
}

void ManagerNetwork::UpdateMessageStatus(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus) {
    Message message(new Messages::MessageStatus(aStatus));
    SendOrFail(aIp, message);
}

void ManagerNetwork::SendOrFail(const std::string& aIp, Message& aMessage) {
    mManagerCore->GetManagerConnections().Send(aIp, aMessage,
                                               ReportUndelivered(*mManagerCore, aIp, aMessage.GetGUID()));
}

void ManagerNetwork::SendFileRequest(const std::string& aIp, const std::string& aReceiverPath,
                                     const Messages::Contents::ContentFileInfo& aInfo) {
    Message message(new Messages::MessageFileRequest(Messages::Contents::ContentFileRequest(aReceiverPath, aInfo)));
    mManagerCore->GetManagerConnections().Send(aIp, message);
}

std::string ManagerNetwork::GetFingerprint() {
    return mManagerCore->GetManagerSecurity().GetFingerprint();
}

std::string ManagerNetwork::GetFingerprintCode() {
    return mManagerCore->GetManagerSecurity().GetCode();
}

Security::PeerSecurity ManagerNetwork::GetPeerSecurity(const std::string& aIp) {
    return mManagerCore->GetManagerSecurity().GetPeerSecurity(aIp);
}

bool ManagerNetwork::MarkPeerVerified(const std::string& aIp) {
    return mManagerCore->GetManagerSecurity().MarkVerified(aIp);
}

bool ManagerNetwork::ForgetPeer(const std::string& aIp) {
    return mManagerCore->GetManagerSecurity().Forget(aIp);
}

} // namespace IPC::Networking::Managers
