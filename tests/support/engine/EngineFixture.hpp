#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "support/engine/Drive.hpp"
#include "support/engine/FramedSocket.hpp"
#include "support/engine/RecordingContextHandler.hpp"

namespace Parvel::Testing {

// Settings with the default values except the ports.
IPC::Networking::Configuration MakeConfiguration(std::uint16_t aPortTCP, std::uint16_t aPortBroadcastClient = 32404,
                                                 std::uint16_t aPortBroadcastServer = 32405);

// A ManagerCore with a recording event sink, whose peers' engine port is a loopback
// listener that the test answers itself. The core's handlers run on the test's
// thread through mDriver.
struct CoreFixture {
    // With aSecurityFolder, the core speaks TLS (preferred) with its key and known peers kept there.
    explicit CoreFixture(const std::string& aSecurityFolder = {});

    // A peer in the table at aIp, named aName; the events this raises are cleared.
    IPC::Networking::Messages::Contents::ContentPeer AddKnownPeer(const std::string& aIp, const std::string& aName);

    // Handles the peer end of a conversation the core starts: accepts it, reads one
    // frame, answers ACK and expects EOS. Returns the first frame.
    std::optional<Frame> AnswerOneConversation();

    asio::io_context mTestContext;
    FramedListener mPeerPort;
    RecordingContextHandler mHandler;
    IPC::Networking::Configuration mConfiguration;
    IPC::Networking::Managers::ManagerCore mCore;
    Driver mDriver;
};

} // namespace Parvel::Testing
