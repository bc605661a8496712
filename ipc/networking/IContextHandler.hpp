#pragma once

#include "ipc/models/Progress.hpp"
#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/networking/security/PeerSecurity.hpp"

namespace IPC::Networking {

// What the engine reports. Events arrive on whichever thread raised them, and the records belong to the
// raiser: an implementation copies what it keeps. The peer is always the other side of the exchange.
class IContextHandler {
public:
    using ContentPeer = Messages::Contents::ContentPeer;
    using ContentText = Messages::Contents::ContentText;
    using ContentFileInfo = Messages::Contents::ContentFileInfo;
    using ContentStatus = Messages::Contents::ContentStatus;
    using ContentError = Messages::Contents::ContentError;

    virtual void OnSendText(const ContentPeer& aPeer, const ContentText& aText) = 0;
    virtual void OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) = 0;
    virtual void OnSendProgressFile(const ContentPeer& aPeer, const Models::Progress& aProgress) = 0;
    virtual void OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) = 0;
    virtual void OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) = 0;
    virtual void OnReceiveProgressFile(const ContentPeer& aPeer, const Models::Progress& aProgress) = 0;
    virtual void OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) = 0;
    virtual void OnPeerAdd(const ContentPeer& aPeer) = 0;
    virtual void OnPeerUpdate(const ContentPeer& aPeer) = 0;
    // Logs the error's text.
    virtual void OnError(const ContentError& aError);
    // A conversation at the address of a peer known by its key came with another key (aSeenFingerprint), or in
    // plaintext (aSeenFingerprint empty), and was refused: the device there is not the peer aKnown describes,
    // or the peer's key changed. Logs by default.
    virtual void OnPeerIdentityChanged(const Security::PeerSecurity& aKnown, const std::string& aSeenFingerprint);
    // A transfer ended on this end, and why; once per transfer and end. Logs it.
    virtual void OnTransferEnd(const ContentPeer& aPeer, const Models::TransferEnd& aEnd);

protected:
    // Never deleted through this interface.
    ~IContextHandler() = default;
};

} // namespace IPC::Networking
