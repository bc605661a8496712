/*
 * Checks what IContextHandler does with an error when the implementing class does not override
 * OnError: the text reaches the log unchanged.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc/networking/IContextHandler.hpp"
#include "support/LogFile.hpp"

namespace {

using namespace IPC::Networking::Messages::Contents;
using IPC::Models::Progress;

// Implements only what it must: OnError keeps its default.
class Handler : public IPC::Networking::IContextHandler {
public:
    void OnSendText(const ContentPeer&, const ContentText&) override {}
    void OnSendFileInfo(const ContentPeer&, const ContentFileInfo&) override {}
    void OnSendProgressFile(const ContentPeer&, const Progress&) override {}
    void OnReceiveText(const ContentPeer&, const ContentText&) override {}
    void OnReceiveFileInfo(const ContentPeer&, const ContentFileInfo&) override {}
    void OnReceiveProgressFile(const ContentPeer&, const Progress&) override {}
    void OnChangeMessageStatus(const ContentPeer&, const ContentStatus&) override {}
    void OnPeerAdd(const ContentPeer&) override {}
    void OnPeerUpdate(const ContentPeer&) override {}
};

TEST(IContextHandler, DefaultOnErrorLogsTheTextAsItIs) {
    Handler handler;
    IPC::Networking::IContextHandler& events = handler;
    // The braces and the percent sign are the point of this text: used as a format string itself,
    // it could lose them as placeholders.
    events.OnError(ContentError("The file request with GUID '{}' doesn't exist! 100%"));
    // Searches the log instead of comparing it whole, since a header that ends in "): " comes
    // before the text.
    EXPECT_NE(Support::ReadLog().find("): The file request with GUID '{}' doesn't exist! 100%\n"), std::string::npos);
}

} // namespace
