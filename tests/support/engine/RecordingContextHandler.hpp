/*
 * Keeps a list of engine events that a test can query while the engine runs. The overrides each
 * fill one RecordedEvent and hand it to Record, and the query methods read the list back. A
 * RecordedEvent has one optional per kind of record, so mName is what tells events apart:
 * OnSendText and OnReceiveText both set mPeer and mText.
 */
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/models/Progress.hpp"
#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"

namespace Parvel::Testing {

// One event as the engine raised it, with copies of its records.
struct RecordedEvent {
    // The callback's method name without its class, such as "OnPeerAdd"; Events and Count compare
    // against it.
    std::string mName;
    // Empty for OnError, so test it before reading it in a mixed list.
    std::optional<IPC::Networking::Messages::Contents::ContentPeer> mPeer;
    std::optional<IPC::Networking::Messages::Contents::ContentText> mText;
    std::optional<IPC::Networking::Messages::Contents::ContentFileInfo> mFileInfo;
    // The state at that moment: a later progress callback adds another event and leaves this one
    // as it was.
    std::optional<IPC::Models::Progress> mProgress;
    std::optional<IPC::Networking::Messages::Contents::ContentStatus> mStatus;
    std::optional<IPC::Networking::Messages::Contents::ContentError> mError;
    std::optional<IPC::Models::TransferEnd> mEnd;
};

// An event sink that records every event, from any thread, in the order raised.
class RecordingContextHandler : public IPC::Networking::IContextHandler {
public:
    using ContentPeer = IPC::Networking::Messages::Contents::ContentPeer;

    void OnSendText(const ContentPeer& aPeer, const IPC::Networking::Messages::Contents::ContentText& aText) override;
    void OnSendFileInfo(const ContentPeer& aPeer,
                        const IPC::Networking::Messages::Contents::ContentFileInfo& aInfo) override;
    void OnSendProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) override;
    void OnReceiveText(const ContentPeer& aPeer,
                       const IPC::Networking::Messages::Contents::ContentText& aText) override;
    void OnReceiveFileInfo(const ContentPeer& aPeer,
                           const IPC::Networking::Messages::Contents::ContentFileInfo& aInfo) override;
    void OnReceiveProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) override;
    void OnChangeMessageStatus(const ContentPeer& aPeer,
                               const IPC::Networking::Messages::Contents::ContentStatus& aStatus) override;
    void OnPeerAdd(const ContentPeer& aPeer) override;
    void OnPeerUpdate(const ContentPeer& aPeer) override;
    void OnError(const IPC::Networking::Messages::Contents::ContentError& aError) override;
    void OnTransferEnd(const ContentPeer& aPeer, const IPC::Models::TransferEnd& aEnd) override;

    std::vector<RecordedEvent> Events() const;
    std::vector<RecordedEvent> Events(std::string_view aName) const;
    // The names of all events so far, in order.
    std::vector<std::string> Names() const;
    // Zero for a misspelt name as well as for an event that did not happen.
    std::size_t Count(std::string_view aName) const;
    void Clear();

private:
    // Locks mMutex itself, so it must not be called with the lock held: std::mutex is not
    // recursive.
    void Record(RecordedEvent&& aEvent);

    // Mutable so that the const queries can lock it.
    mutable std::mutex mMutex;
    // Grows until Clear; guarded by mMutex.
    std::vector<RecordedEvent> mEvents;
};

} // namespace Parvel::Testing
