#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/networking/security/PeerSecurity.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking {
class Configuration;
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Messages {
class Message;
} // namespace IPC::Networking::Messages

namespace IPC::Utilities::IPs {
class IPFinder;
} // namespace IPC::Utilities::IPs

namespace IPC::Wrappers {
class IOContext;
} // namespace IPC::Wrappers

namespace IPC::Networking::Managers {

class ManagerBroadcast;
class ManagerCore;
class ManagerTCP;

// The whole engine: built at construction (sockets bound, timers armed, first broadcasts
// queued), served by Run on the I/O workers, halted for good by Stop.
class ManagerNetwork {
public:
    ManagerNetwork(IContextHandler& aContextHandler, const Configuration& aConfiguration);
    // Stops the I/O context and waits for a Run in progress to return before anything is destroyed.
    ~ManagerNetwork();

    ManagerNetwork(const ManagerNetwork&) = delete;
    ManagerNetwork& operator=(const ManagerNetwork&) = delete;

    // Starts the I/O workers and blocks until they have ended (after Stop).
    void Run();
    // The workers return after their current handler; the context never runs again.
    void Stop();

    Wrappers::IOContext& GetIOContext();
    Utilities::IPs::IPFinder& GetIPFinder();

    void AddCandidate(const std::string& aIp);
    void RefreshPeerStatus(const Messages::Contents::ContentPeer& aPeer);
    Messages::Contents::ContentPeer GetPeerSelf();
    void SetName(const std::string& aName);
    void SetOnline(bool aOnline);
    void CancelFileTransfer(const Utilities::GUID& aGuid);
    void Broadcast();

    // These return once the connection attempt has started; outcomes arrive as events. A text, announcement or
    // status that cannot be delivered (no connection, no answer, an error answer) ends with the status FAILED
    // for its GUID, raised once.
    void SendText(const std::string& aIp, const Messages::Contents::ContentText& aText);
    void SendFileInfo(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo);
    // Announcements given between a hold and its release go out together, once all their files are hashed (see
    // ManagerFilesTransfer::HoldAnnouncements): the files of one offer.
    void HoldAnnouncements();
    void ReleaseAnnouncements();
    void UpdateMessageStatus(const std::string& aIp, const Messages::Contents::ContentStatus& aStatus);
    void SendFileRequest(const std::string& aIp, const std::string& aReceiverPath,
                         const Messages::Contents::ContentFileInfo& aInfo);

    // This machine's key fingerprint and its short code; both empty while encryption is off.
    std::string GetFingerprint();
    std::string GetFingerprintCode();
    // How conversations with aIp are protected.
    Security::PeerSecurity GetPeerSecurity(const std::string& aIp);
    // False when aIp has no known key. Throw std::runtime_error when the store of known keys cannot be written.
    bool MarkPeerVerified(const std::string& aIp);
    // The address's key is forgotten: the next TLS conversation with it is trusted on first use again.
    bool ForgetPeer(const std::string& aIp);
    // Offers and texts kept across a restart, or while their peer was away. ServeFileInfo and ResendFileInfo
    // throw std::runtime_error when the file's size or modification time (see GetFileModified) are no longer
    // those it was offered with. An offer without a checksum is hashed first, off the caller's thread (progress
    // of type CHECKSUM), and goes out once that is done; SendFileInfo does the same.
    static std::uint64_t GetFileModified(const std::string& aPath);
    void ServeFileInfo(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo,
                       std::uint64_t aModified);
    void ResendFileInfo(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo,
                        std::uint64_t aModified);
    // Declines an offer received from aIp and tells its sender.
    void DeclineFileInfo(const std::string& aIp, const Utilities::GUID& aGuid);

private:
    // Sends aMessage to aIp and raises FAILED for it if the conversation fails.
    void SendOrFail(const std::string& aIp, Messages::Message& aMessage);
    // Serves the offer and sends it, once it has a checksum.
    void Announce(const std::string& aIp, const Messages::Contents::ContentFileInfo& aInfo);
    // Before the context stops: tells the peers that this machine goes offline, waiting a bounded time.
    void SayGoodbye();

    std::unique_ptr<ManagerCore> mManagerCore;
    std::unique_ptr<ManagerBroadcast> mManagerBroadcast;
    std::unique_ptr<ManagerTCP> mManagerTCP;

    std::mutex mMutexRun;
    std::condition_variable mRunEnded;
    unsigned int mRunning = 0;
    std::atomic<bool> mGoodbyeSaid{false};
};

} // namespace IPC::Networking::Managers
