#include "support/engine/RecordingContextHandler.hpp"

namespace Parvel::Testing {

using namespace IPC::Networking::Messages::Contents;

void RecordingContextHandler::OnSendText(const ContentPeer& aPeer, const ContentText& aText) {
    Record({.mName = "OnSendText", .mPeer = aPeer, .mText = aText});
}

void RecordingContextHandler::OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aInfo) {
    Record({.mName = "OnSendFileInfo", .mPeer = aPeer, .mFileInfo = aInfo});
}

void RecordingContextHandler::OnSendProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) {
    Record({.mName = "OnSendProgressFile", .mPeer = aPeer, .mProgress = aProgress});
}

void RecordingContextHandler::OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) {
    Record({.mName = "OnReceiveText", .mPeer = aPeer, .mText = aText});
}

void RecordingContextHandler::OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aInfo) {
    Record({.mName = "OnReceiveFileInfo", .mPeer = aPeer, .mFileInfo = aInfo});
}

void RecordingContextHandler::OnReceiveProgressFile(const ContentPeer& aPeer,
                                                    const IPC::Models::Progress& aProgress) {
    Record({.mName = "OnReceiveProgressFile", .mPeer = aPeer, .mProgress = aProgress});
}

void RecordingContextHandler::OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) {
    Record({.mName = "OnChangeMessageStatus", .mPeer = aPeer, .mStatus = aStatus});
}

void RecordingContextHandler::OnPeerAdd(const ContentPeer& aPeer) {
    Record({.mName = "OnPeerAdd", .mPeer = aPeer});
}

void RecordingContextHandler::OnPeerUpdate(const ContentPeer& aPeer) {
    Record({.mName = "OnPeerUpdate", .mPeer = aPeer});
}

void RecordingContextHandler::OnError(const ContentError& aError) {
    Record({.mName = "OnError", .mError = aError});
}

std::vector<RecordedEvent> RecordingContextHandler::Events() const {
    std::lock_guard lock(mMutex);
    return mEvents;
}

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

std::size_t RecordingContextHandler::Count(std::string_view aName) const {
    std::lock_guard lock(mMutex);
    std::size_t count = 0;
    for (const auto& event : mEvents) {
        count += event.mName == aName ? 1 : 0;
    }
    return count;
}

void RecordingContextHandler::Clear() {
    std::lock_guard lock(mMutex);
    mEvents.clear();
}

void RecordingContextHandler::Record(RecordedEvent&& aEvent) {
    std::lock_guard lock(mMutex);
    mEvents.push_back(std::move(aEvent));
}

} // namespace Parvel::Testing
