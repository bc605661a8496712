#pragma once

#include <functional>
#include <string>

#include "ipc/networking/IContextHandler.hpp"
#include "tools/parvel-peer/LineWriter.hpp"

namespace Tools::Peer {

// The engine's events as JSON lines: {"event": name, "at": time, then the event's records under the keys
// the JavaScript side uses ("peer", "text", "fileInfo", "progress", "status", "error")}.
class EventPrinter final : public IPC::Networking::IContextHandler {
public:
    explicit EventPrinter(LineWriter& aWriter);

    void OnSendText(const ContentPeer& aPeer, const ContentText& aText) override;
    void OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) override;
    void OnSendProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) override;
    void OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) override;
    void OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) override;
    void OnReceiveProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) override;
    void OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) override;
    void OnPeerAdd(const ContentPeer& aPeer) override;
    void OnPeerUpdate(const ContentPeer& aPeer) override;
    // Printed only; the line is the report.
    void OnError(const ContentError& aError) override;
    // {"known": the peer's security state as it was known, "seenFingerprint": the key seen now, "" for
    // plaintext}.
    void OnPeerIdentityChanged(const IPC::Networking::Security::PeerSecurity& aKnown,
                               const std::string& aSeenFingerprint) override;
    void OnTransferEnd(const ContentPeer& aPeer, const IPC::Models::TransferEnd& aEnd) override;

    // The line of an event: name and time first.
    static Json EventLine(const std::string& aName);

private:
    // Writes the event line that aFill completes; a record that cannot be converted gives a line with the
    // reason under "invalid" instead.
    void Emit(const std::string& aName, const std::function<void(Json&)>& aFill);

    LineWriter& mWriter;
};

} // namespace Tools::Peer
