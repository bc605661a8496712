/*
 * Turns what the user does into messages and calls on the managers of one ManagerCore, which it
 * owns together with the broadcast and TCP managers. Threads enter through Run and are counted;
 * Stop tells the peers goodbye before it stops the core, and the destructor waits until the count
 * is back at zero. Texts and statuses go out at once with a failure report. A file offer is
 * registered first, hashed as a queued announcement, and sent only after that.
 */
#include "ipc/networking/managers/ManagerNetwork.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "ipc/models/Progress.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/DeliveryFailure.hpp"
#include "ipc/networking/managers/ManagerBroadcast.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerTCP.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/utilities/files/FileChecksum.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;
using Messages::Contents::ContentFileInfo;

namespace {

// How long a stopping engine waits for its peers to take in that it goes offline.
constexpr auto GoodbyeWait = std::chrono::seconds(1);

} // namespace

// The other two managers are built on the core, so mManagerCore has to be declared before them:
// members are initialised in the order of their declaration.
ManagerNetwork::ManagerNetwork(IContextHandler& aContextHandler, const Configuration& aConfiguration)
    : mManagerCore(std::make_unique<ManagerCore>(aContextHandler, aConfiguration)),
      mManagerBroadcast(std::make_unique<ManagerBroadcast>(*mManagerCore)),
      mManagerTCP(std::make_unique<ManagerTCP>(*mManagerCore)) {}

// Stops the core without a goodbye, which only Stop sends. It must not run on a thread that is
// inside Run: that thread's own count would keep the wait from ending.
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
    // Gives the count back when Run returns and also when a handler's exception leaves it;
    // otherwise the destructor would wait forever.
    struct RunEnd {
        ManagerNetwork& mNetwork;
        ~RunEnd() {
            std::lock_guard lock(mNetwork.mMutexRun);
            --mNetwork.mRunning;
            // Notified with the lock held: the destructor cannot get past its wait, and destroy
            // the condition variable, before this call is done.
            mNetwork.mRunEnded.notify_all();
        }
    } runEnd{*this};
    mManagerCore->Run();
}

// The goodbye comes first because its messages need a context that still runs.
void ManagerNetwork::Stop() {
    SayGoodbye();
    mManagerCore->Stop();
}

void ManagerNetwork::SayGoodbye() {
    {
        std::lock_guard lock(mMutexRun);
        // Without a thread in Run nothing would carry the messages. This is checked before the
        // flag is set, so a Stop that comes before Run does not use up the one goodbye.
        if (mRunning == 0 || mManagerCore->GetContext().stopped()) {
            return;
        }
    }
    // The exchange returns the old value: of several callers only the first sees false and goes on
    // to send.
    if (mGoodbyeSaid.exchange(true)) {
        return;
    }
    mManagerCore->GetManagerPeers().SendOffline(GoodbyeWait);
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

// The file manager ends the transfer on this side and returns whom to tell (first) and with which
// status (second), or nothing when there is no one to tell.
void ManagerNetwork::CancelFileTransfer(const Utilities::GUID& aGuid) {
    auto signal = mManagerCore->GetManagerFilesTransfer().Cancel(aGuid);
    if (signal) {
        // Its failure needs no report: the other end still has its own fallback, the stall.
        Message message(new Messages::MessageStatus(signal->second));
        mManagerCore->GetManagerConnections().Send(signal->first, message);
    }
}

// The offer is declined here before the peer hears CLEAR. The message goes without a failure
// report, so the decline holds on this side even when the peer is unreachable.
void ManagerNetwork::DeclineFileInfo(const std::string& aIp, const Utilities::GUID& aGuid) {
    mManagerCore->GetManagerFilesTransfer().Decline(aIp, aGuid);
    Message message(new Messages::MessageStatus(
        Messages::Contents::ContentStatus(aGuid, Messages::Contents::ContentStatus::Type::CLEAR)));
    mManagerCore->GetManagerConnections().Send(aIp, message);
}

void ManagerNetwork::Broadcast() {
    mManagerBroadcast->Broadcast();
}

void ManagerNetwork::SendText(const std::string& aIp, const Messages::Contents::ContentText& aText) {
    Message message(new Messages::MessageText(aText));
    SendOrFail(aIp, message);
}

void ManagerNetwork::SendFileInfo(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo) {
    Announce(aIp, aInfo);
}

void ManagerNetwork::HoldAnnouncements() {
    mManagerCore->GetManagerFilesTransfer().HoldAnnouncements();
}

void ManagerNetwork::ReleaseAnnouncements() {
    mManagerCore->GetManagerFilesTransfer().ReleaseAnnouncements();
}

// Works in two stages: the function queued here does the hashing, and the function it returns does
// the sending, which can so be held back until the other files of the offer are ready. Both run
// after this call may have returned, hence the copies of aIp and aInfo.
void ManagerNetwork::Announce(const std::string& aIp, const ContentFileInfo& aInfo) {
    auto& files = mManagerCore->GetManagerFilesTransfer();
    // Requests are served only for files announced here; from now on, whatever the checksum's progress.
    files.AddAnnouncement(aInfo, aIp);
    // A large file takes a while to hash: not on the caller's thread, and the announcement waits for it. Every
    // announcement takes that way, so that none overtakes an earlier one that is still being hashed, and the files
    // of one offer are announced together once all are hashed.
    files.RunAnnouncement([this, aIp, aInfo]() -> Files::ManagerFilesTransfer::Announcement {
        // Builds the message now but sends it only when the returned function is called.
        const auto send = [this, aIp](const ContentFileInfo& aAnnounced) {
            return [this, aIp, message = Message(new Messages::MessageFileInfo(aAnnounced))]() mutable {
                SendOrFail(aIp, message);
            };
        };
        // A checksum that is already known is not computed again, and an empty file is announced
        // without one.
        if (aInfo.GetChecksum() || aInfo.GetSize() == 0) {
            return send(aInfo);
        }
        auto& core = *mManagerCore;
        const auto peer = core.GetManagerPeers().GetPeerOrAddress(aIp);
        const auto total = static_cast<double>(aInfo.GetSize());
        const auto checksum = Utilities::Files::HashFile(aInfo.GetPath(), [&](std::uint64_t aDone) {
            const auto done = static_cast<double>(aDone);
            // With 50 of 200 bytes hashed this reports 25.0 percent, under the offer's GUID.
            core.GetContextHandler().OnSendProgressFile(
                peer, Models::Progress(Models::Progress::Type::CHECKSUM, done, total,
                                       total > 0 ? done / total * 100.0 : 100.0, aInfo.GetGuid()));
        });
        if (!checksum) {
            IPC_LOG("The file '{}' could not be hashed: it is announced without a checksum", aInfo.GetPath().native());
        }
        // The GUID stays the one registered above, so that a request for the announced file finds
        // its announcement.
        return send(ContentFileInfo(aInfo.GetGuid(), aInfo.GetPath(), aInfo.GetSize(), aInfo.GetTimestamp(), checksum));
    });
}

// The modification time in whole milliseconds; throws std::system_error when the file cannot be
// read by stat.
std::uint64_t ManagerNetwork::GetFileModified(const std::string& aPath) {
    struct stat status{};
    if (::stat(aPath.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), fmt::format("The file '{}'", aPath));
    }
    // The nanoseconds are cut, not rounded: 5 s and 123999999 ns give 5123.
    return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1000000;
}

// Makes an earlier offer available again without sending anything. aModified is compared for
// equality with GetFileModified, so it has to be a value in the same milliseconds.
void ManagerNetwork::ServeFileInfo(const std::string& aIp, const ContentFileInfo& aInfo, std::uint64_t aModified) {
    const auto& path = aInfo.GetPath();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::uint64_t modified = 0;
    try {
        modified = GetFileModified(path.native());
    } catch (const std::system_error&) {
        // A failed stat is turned into an error code so that a missing file and a changed one end
        // in the same exception below. Only that the code is set matters, not which one it is.
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    // Bytes that changed since the offer would reach the receiver under the old announcement.
    if (error || size != aInfo.GetSize() || modified != aModified) {
        throw std::runtime_error(fmt::format("The file '{}' changed since it was offered!", path.native()));
    }
    mManagerCore->GetManagerFilesTransfer().AddAnnouncement(aInfo, aIp);
}

// The check throws before anything is sent, so a changed file is never announced anew.
void ManagerNetwork::ResendFileInfo(const std::string& aIp, const ContentFileInfo& aInfo, std::uint64_t aModified) {
    ServeFileInfo(aIp, aInfo, aModified);
    Announce(aIp, aInfo);
}

void ManagerNetwork::UpdateMessageStatus(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus) {
    Message message(new Messages::MessageStatus(aStatus));
    SendOrFail(aIp, message);
}

// The report is bound to the message's own GUID and address, so a failure is shown on exactly the
// entry that was sent.
void ManagerNetwork::SendOrFail(const std::string& aIp, Message& aMessage) {
    mManagerCore->GetManagerConnections().Send(aIp, aMessage,
                                               ReportUndelivered(*mManagerCore, aIp, aMessage.GetGUID()));
}

void ManagerNetwork::SendFileRequest(const std::string& aIp, const std::string& aReceiverPath,
                                     const Messages::Contents::ContentFileInfo& aInfo) {
    // Both records are made before the request goes out: the answer is handled on other threads
    // and may arrive before this call returns.
    auto& files = mManagerCore->GetManagerFilesTransfer();
    // Its sender may withdraw it, even when the offer came before this machine's last start.
    files.AddReceivedOffer(aInfo, aIp);
    // The checksum is empty when the sender announced the file without one.
    files.ExpectChecksum(aInfo.GetGuid(), aInfo.GetChecksum());
    Message message(new Messages::MessageFileRequest(Messages::Contents::ContentFileRequest(aReceiverPath, aInfo)));
    // Sent without a failure report, unlike a text: an undelivered request does not set the status
    // FAILED from here.
    mManagerCore->GetManagerConnections().Send(aIp, message);
}

// This and the calls below pass straight to the security manager and return its answer unchanged.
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
