/*
 * Runs the network engine on a thread of its own and stands between it and the application. Calls
 * from the application are handed to mManagerNetwork, while the engine reports back through the On
 * methods, which pass each event with its name to mContext. Start, Stop and the destructor share
 * mRunning and mThread: mRunning is claimed before a thread is made and cleared when its run ends,
 * and Join waits for the old thread before it is replaced or the object goes away. The settings
 * are read once, during construction.
 */
#include "cpp/shared/Parvel.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace NQM {

namespace {

// Builds the settings from fixed values and two environment variables. Because it runs in the
// constructor's initialiser list, a change to the environment after that does not reach an
// existing engine.
IPC::Networking::Configuration MakeConfiguration() {
    using std::chrono::seconds;
    // The arguments are positional and several neighbours are plain integers, so two swapped
    // values would still compile.
    auto configuration = IPC::Networking::Configuration(32406, 32404, 32405, seconds(5), seconds(60), 2097152,
                                                        10485760, "Ping?", "Pong!");
    // The application names the folder of its identity before it creates the engine.
    if (const char* folder = std::getenv("PARVEL_CONFIG"); folder && *folder) {
        using Encryption = IPC::Networking::Configuration::Encryption;
        // Read only when a folder is set; without PARVEL_CONFIG, or with an empty one, SetSecurity
        // is not called at all and this variable has no effect.
        const char* required = std::getenv("PARVEL_REQUIRE_ENCRYPTION");
        // Only the exact text 1 selects Required; "true", "01" or an unset variable give
        // Preferred. The null test has to come first, because a string_view must not be built from
        // a null pointer.
        configuration.SetSecurity(folder, required && std::string_view(required) == "1" ? Encryption::Required
                                                                                         : Encryption::Preferred);
    }
    return configuration;
}

} // namespace

// mManagerNetwork receives mConfiguration, so the class has to declare mConfiguration before it:
// members are initialised in declaration order, whatever the order written here. The On methods
// use mContext without a null check, so aContext must be valid for as long as events can arrive.
Parvel::Parvel(ParvelContext* aContext)
    : mContext(aContext), mConfiguration(MakeConfiguration()), mManagerNetwork(*this, mConfiguration) {}

// The engine thread works on this object and its members, so it has to be stopped and joined
// before they are destroyed. After an earlier Stop the second Join finds an empty thread and
// returns at once.
Parvel::~Parvel() {
    mManagerNetwork.Stop();
    Join();
}

// Returns true when a new engine thread was created and false when one was already running. True
// does not mean that the network is up yet, since Run begins on the other thread.
bool Parvel::Start() {
    // Joining a thread that still runs would wait for a Stop that this same
    // thread would have to make.
    if (mRunning.exchange(true)) {
        IPC_LOG("The engine runs already; Start ignored");
        return false;
    }
    // A run that ended by itself has cleared mRunning but left its thread in mThread, so that one
    // is collected before a new one is stored.
    Join();
    try {
        mThread = IPC::Utilities::Thread(
            [this] {
                // Clears mRunning from a destructor, so that it happens when Run returns and also
                // when an exception unwinds through the lambda. Without it, every later Start
                // would be ignored.
                struct RunEnd {
                    std::atomic<bool>& mRunning;
                    ~RunEnd() { mRunning = false; }
                } runEnd{mRunning};
                mManagerNetwork.Run();
            },
            false);
    } catch (...) {
        // If the thread could not be made, the lambda never ran and RunEnd never existed, so the
        // claim taken by exchange is given back here. The caller still receives the exception.
        mRunning = false;
        throw;
    }
    return true;
}

// The order matters: Join waits for the thread to finish, so the engine has to be told to stop
// first. Do not call this on the engine thread, which would then wait for itself.
void Parvel::Stop() {
    mManagerNetwork.Stop();
    Join();
}

// Asks the I/O context and not mRunning. The two can differ for a moment, as mRunning is cleared
// only after Run has returned.
bool Parvel::IsStopped() {
    return mManagerNetwork.GetIOContext().GetContext().stopped();
}

// Moving mThread into a local leaves the member empty, and the wait happens when the local is
// destroyed at the end of the scope. Calling it twice is therefore harmless.
void Parvel::Join() {
    // The thread's destructor joins it; an empty one has nothing to join.
    const IPC::Utilities::Thread finished = std::move(mThread);
}

// Does not go through mManagerNetwork, so the answer does not depend on Start having been called.
std::vector<IPC::Utilities::IPs::NIC> Parvel::GetNICs() {
    return IPC::Utilities::IPs::IPFinder::GetNICs();
}

void Parvel::AddCandidate(const std::string& aIp) {
    mManagerNetwork.AddCandidate(aIp);
}

void Parvel::RefreshPeerStatus(const ContentPeer& aPeer) {
    mManagerNetwork.RefreshPeerStatus(aPeer);
}

Parvel::ContentPeer Parvel::GetPeerSelf() {
    return mManagerNetwork.GetPeerSelf();
}

void Parvel::SetName(const std::string& aName) {
    mManagerNetwork.SetName(aName);
}

void Parvel::SetOnline(bool aOnline) {
    mManagerNetwork.SetOnline(aOnline);
}

// Returns the same record that was handed to the network, so the caller can keep it and pass it to
// ResendText later.
Parvel::ContentText Parvel::SendText(const std::string& aIp, const std::string& aText) {
    ContentText text(aText);
    mManagerNetwork.SendText(aIp, text);
    return text;
}

// The record is built here from the path and returned after the send, so the caller holds the one
// the engine was given.
Parvel::ContentFileInfo Parvel::SendFileInfo(const std::string& aIp, const std::string& aPath) {
    ContentFileInfo fileInfo(aPath, std::nullopt);
    mManagerNetwork.SendFileInfo(aIp, fileInfo);
    return fileInfo;
}

void Parvel::HoldAnnouncements() {
    mManagerNetwork.HoldAnnouncements();
}

void Parvel::ReleaseAnnouncements() {
    mManagerNetwork.ReleaseAnnouncements();
}

void Parvel::SendFileRequest(const std::string& aIp, const std::string& aReceiverPath,
                             const ContentFileInfo& aFileInfo) {
    mManagerNetwork.SendFileRequest(aIp, aReceiverPath, aFileInfo);
}

// The GUID alone identifies the transfer; DeclineFileInfo needs the address as well.
void Parvel::CancelFileTransfer(const IPC::Utilities::GUID& aGuid) {
    mManagerNetwork.CancelFileTransfer(aGuid);
}

void Parvel::Broadcast() {
    mManagerNetwork.Broadcast();
}

void Parvel::UpdateMessageStatus(const std::string& aIp, const ContentStatus& aStatus) {
    mManagerNetwork.UpdateMessageStatus(aIp, aStatus);
}

// A static function of the manager, so no engine state is involved. The result has the same type
// as the aModified that ServeFileInfo and ResendFileInfo expect.
std::uint64_t Parvel::GetFileModified(const std::string& aPath) {
    return IPC::Networking::Managers::ManagerNetwork::GetFileModified(aPath);
}

void Parvel::ServeFileInfo(const std::string& aIp, const ContentFileInfo& aFileInfo, std::uint64_t aModified) {
    mManagerNetwork.ServeFileInfo(aIp, aFileInfo, aModified);
}

void Parvel::ResendFileInfo(const std::string& aIp, const ContentFileInfo& aFileInfo, std::uint64_t aModified) {
    mManagerNetwork.ResendFileInfo(aIp, aFileInfo, aModified);
}

// Shares the manager's SendText with the method above but sends the caller's existing record
// instead of building a new one.
void Parvel::ResendText(const std::string& aIp, const ContentText& aText) {
    mManagerNetwork.SendText(aIp, aText);
}

void Parvel::DeclineFileInfo(const std::string& aIp, const IPC::Utilities::GUID& aGuid) {
    mManagerNetwork.DeclineFileInfo(aIp, aGuid);
}

// The type argument and the event name are given separately, so both have to be changed together.
// The name is also the one NativeParvelModuleCxxSpec registers for its emitter.
void Parvel::OnSendText(const ContentPeer& aPeer, const ContentText& aText) {
    mContext->Invoke<SendTextEvent>("OnSendText", aPeer, aText);
}

void Parvel::OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) {
    mContext->Invoke<SendFileInfoEvent>("OnSendFileInfo", aPeer, aFileInfo);
}

void Parvel::OnSendProgressFile(const ContentPeer& aPeer, const Progress& aProgress) {
    mContext->Invoke<SendProgressFileEvent>("OnSendProgressFile", aPeer, aProgress);
}

void Parvel::OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) {
    mContext->Invoke<ReceiveTextEvent>("OnReceiveText", aPeer, aText);
}

void Parvel::OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) {
    mContext->Invoke<ReceiveFileInfoEvent>("OnReceiveFileInfo", aPeer, aFileInfo);
}

void Parvel::OnReceiveProgressFile(const ContentPeer& aPeer, const Progress& aProgress) {
    mContext->Invoke<ReceiveProgressFileEvent>("OnReceiveProgressFile", aPeer, aProgress);
}

void Parvel::OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) {
    mContext->Invoke<ChangeMessageStatusEvent>("OnChangeMessageStatus", aPeer, aStatus);
}

void Parvel::OnPeerAdd(const ContentPeer& aPeer) {
    mContext->Invoke<PeerAddEvent>("OnPeerAdd", aPeer);
}

void Parvel::OnPeerUpdate(const ContentPeer& aPeer) {
    mContext->Invoke<PeerUpdateEvent>("OnPeerUpdate", aPeer);
}

// Carries no peer, unlike the other reports about messages and transfers.
void Parvel::OnError(const ContentError& aError) {
    mContext->Invoke<ErrorEvent>("OnError", aError);
}

std::string Parvel::GetFingerprint() {
    return mManagerNetwork.GetFingerprint();
}

std::string Parvel::GetFingerprintCode() {
    return mManagerNetwork.GetFingerprintCode();
}

Parvel::PeerSecurity Parvel::GetPeerSecurity(const std::string& aIp) {
    return mManagerNetwork.GetPeerSecurity(aIp);
}

bool Parvel::MarkPeerVerified(const std::string& aIp) {
    return mManagerNetwork.MarkPeerVerified(aIp);
}

bool Parvel::ForgetPeer(const std::string& aIp) {
    return mManagerNetwork.ForgetPeer(aIp);
}

// The base class handler runs first, then the application is told. The qualified name is needed:
// an unqualified call would come back to this override and recurse without end.
void Parvel::OnPeerIdentityChanged(const PeerSecurity& aKnown, const std::string& aSeenFingerprint) {
    IPC::Networking::IContextHandler::OnPeerIdentityChanged(aKnown, aSeenFingerprint);
    mContext->Invoke<PeerIdentityChangedEvent>("OnPeerIdentityChanged", aKnown, aSeenFingerprint);
}

void Parvel::OnTransferEnd(const ContentPeer& aPeer, const TransferEnd& aEnd) {
    mContext->Invoke<TransferEndEvent>("OnTransferEnd", aPeer, aEnd);
}

} // namespace NQM
