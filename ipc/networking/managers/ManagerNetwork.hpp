#pragma once

#include <condition_variable>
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

private:
    // Sends aMessage to aIp and raises FAILED for it if the conversation fails.
    void SendOrFail(const std::string& aIp, Messages::Message& aMessage);

    std::unique_ptr<ManagerCore> mManagerCore;
    std::unique_ptr<ManagerBroadcast> mManagerBroadcast;
    std::unique_ptr<ManagerTCP> mManagerTCP;

    std::mutex mMutexRun;
    std::condition_variable mRunEnded;
    unsigned int mRunning = 0;
};

} // namespace IPC::Networking::Managers
