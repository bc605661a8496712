/*
 * Turns engine callbacks into RecordedEvents, each holding the callback's name and copies of its
 * arguments, and appends them to one list behind a mutex. An event is built before Record takes
 * the lock, so the lock covers just the append. The queries take the same lock and return copies,
 * so a result stays valid while other threads go on recording, but two queries in a row may see
 * different lists.
 */
#include "support/engine/RecordingContextHandler.hpp"

namespace Parvel::Testing {

using namespace IPC::Networking::Messages::Contents;

void RecordingContextHandler::OnSendText(const ContentPeer& aPeer, const ContentText& aText) {
    RecordedEvent event;
    event.mName = "OnSendText";
    event.mPeer = aPeer;
    event.mText = aText;
    Record(std::move(event));
}

void RecordingContextHandler::OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aInfo) {
    RecordedEvent event;
    event.mName = "OnSendFileInfo";
    event.mPeer = aPeer;
    event.mFileInfo = aInfo;
    Record(std::move(event));
}

void RecordingContextHandler::OnSendProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) {
    RecordedEvent event;
    event.mName = "OnSendProgressFile";
    event.mPeer = aPeer;
    event.mProgress = aProgress;
    Record(std::move(event));
}

void RecordingContextHandler::OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) {
    RecordedEvent event;
    event.mName = "OnReceiveText";
    event.mPeer = aPeer;
    event.mText = aText;
    Record(std::move(event));
}

void RecordingContextHandler::OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aInfo) {
    RecordedEvent event;
    event.mName = "OnReceiveFileInfo";
    event.mPeer = aPeer;
    event.mFileInfo = aInfo;
    Record(std::move(event));
}

void RecordingContextHandler::OnReceiveProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) {
    RecordedEvent event;
    event.mName = "OnReceiveProgressFile";
    event.mPeer = aPeer;
    event.mProgress = aProgress;
    Record(std::move(event));
}

void RecordingContextHandler::OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) {
    RecordedEvent event;
    event.mName = "OnChangeMessageStatus";
    event.mPeer = aPeer;
    event.mStatus = aStatus;
    Record(std::move(event));
}

void RecordingContextHandler::OnPeerAdd(const ContentPeer& aPeer) {
    RecordedEvent event;
    event.mName = "OnPeerAdd";
    event.mPeer = aPeer;
    Record(std::move(event));
}

void RecordingContextHandler::OnPeerUpdate(const ContentPeer& aPeer) {
    RecordedEvent event;
    event.mName = "OnPeerUpdate";
    event.mPeer = aPeer;
    Record(std::move(event));
}

// The one callback that comes without a peer, so mPeer stays empty here.
void RecordingContextHandler::OnError(const ContentError& aError) {
    RecordedEvent event;
    event.mName = "OnError";
    event.mError = aError;
    Record(std::move(event));
}

void RecordingContextHandler::OnTransferEnd(const ContentPeer& aPeer, const IPC::Models::TransferEnd& aEnd) {
    RecordedEvent event;
    event.mName = "OnTransferEnd";
    event.mPeer = aPeer;
    event.mEnd = aEnd;
    Record(std::move(event));
}

// The return value is copied before the lock is released, because locals are destroyed after it
// has been made.
std::vector<RecordedEvent> RecordingContextHandler::Events() const {
    std::lock_guard lock(mMutex);
    return mEvents;
}

// Keeps the recorded order and compares whole names; a name that was never recorded gives an empty
// list.
std::vector<RecordedEvent> RecordingContextHandler::Events(std::string_view aName) const {
    std::lock_guard lock(mMutex);
    std::vector<RecordedEvent> events;
    for (const auto& event : mEvents) {
        if (event.mName == aName) {
            events.push_back(event);
        }
    }
    return events;
}

std::vector<std::string> RecordingContextHandler::Names() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> names;
    for (const auto& event : mEvents) {
        names.push_back(event.mName);
    }
    return names;
}

// Matches whole names: "OnSend" does not count an "OnSendText" event.
std::size_t RecordingContextHandler::Count(std::string_view aName) const {
    std::lock_guard lock(mMutex);
    std::size_t count = 0;
    for (const auto& event : mEvents) {
        count += event.mName == aName ? 1 : 0;
    }
    return count;
}

// An event that another thread is still building is recorded after this, so a cleared list is
// certain to stay empty only when the engine is idle.
void RecordingContextHandler::Clear() {
    std::lock_guard lock(mMutex);
    mEvents.clear();
}

// When two threads raise events at once, the order in the list is the order in which they get this
// lock.
void RecordingContextHandler::Record(RecordedEvent&& aEvent) {
    std::lock_guard lock(mMutex);
    mEvents.push_back(std::move(aEvent));
}

} // namespace Parvel::Testing
