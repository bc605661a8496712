/*
 * Default bodies for the events an implementation may leave alone; each writes one log line and
 * does nothing else.
 */
#include "ipc/networking/IContextHandler.hpp"

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking {

void IContextHandler::OnError(const ContentError& aError) {
    IPC_LOG("{}", aError.GetMessage());
}

void IContextHandler::OnPeerIdentityChanged(const Security::PeerSecurity& aKnown,
                                            const std::string& aSeenFingerprint) {
    // An empty fingerprint means that the peer spoke plaintext, so the log says that instead of
    // showing a blank.
    IPC_LOG("The identity of {} changed: known key {}, now {}", aKnown.mIp, aKnown.mFingerprint,
            aSeenFingerprint.empty() ? "plaintext" : aSeenFingerprint);
}

void IContextHandler::OnTransferEnd(const ContentPeer& aPeer, const Models::TransferEnd& aEnd) {
    IPC_LOG("The transfer with GUID '{}' ({}) with '{}' ended: {} {} {}", aEnd.mGuid, aEnd.mType, aPeer.GetIp(),
            aEnd.mReason, aEnd.mVerification, aEnd.mMessage);
}

} // namespace IPC::Networking
