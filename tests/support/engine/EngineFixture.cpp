/*
 * Sets up a core whose configured peer port is a listener held by the test, and plays the peer's
 * end of a conversation. The two sides use different threads: the core's handlers run on the
 * caller's through mDriver, the peer's blocking socket calls on a helper thread. AddKnownPeer
 * fills the core's peer table, and AnswerOneConversation then serves one connection that the core
 * opens.
 */
#include "support/engine/EngineFixture.hpp"

#include <future>

#include "ipc/networking/messages/Messages.hpp"

namespace Parvel::Testing {

using namespace std::chrono_literals;

IPC::Networking::Configuration MakeConfiguration(std::uint16_t aPortTCP, std::uint16_t aPortBroadcastClient,
                                                 std::uint16_t aPortBroadcastServer) {
    return IPC::Networking::Configuration(aPortTCP, aPortBroadcastClient, aPortBroadcastServer, 5s, 60s, 2097152,
                                          10485760, "Ping?", "Pong!");
}

namespace {

IPC::Networking::Configuration WithSecurity(IPC::Networking::Configuration aConfiguration,
                                            const std::string& aSecurityFolder) {
    if (!aSecurityFolder.empty()) {
        aConfiguration.SetSecurity(aSecurityFolder, IPC::Networking::Configuration::Encryption::Preferred);
    }
    return aConfiguration;
}

} // namespace

// Members are built in declaration order, and this chain depends on it: the listener must own its
// port before the configuration can carry it, and the core needs both handler and configuration.
CoreFixture::CoreFixture(const std::string& aSecurityFolder)
    : mPeerPort(mTestContext, "0.0.0.0"),
      mConfiguration(WithSecurity(MakeConfiguration(mPeerPort.GetPort()), aSecurityFolder)),
      mCore(mHandler, mConfiguration), mDriver(mCore.GetContext()) {}

IPC::Networking::Messages::Contents::ContentPeer CoreFixture::AddKnownPeer(const std::string& aIp,
                                                                           const std::string& aName) {
    IPC::Networking::Messages::Contents::ContentPeer peer(aName, true);
    peer.SetIp(aIp);
    mCore.GetManagerPeers().AddOrUpdatePeer(peer);
    mHandler.Clear();
    return peer;
}

std::optional<Frame> CoreFixture::AnswerOneConversation() {
    // Accept and Read block, so on the calling thread they would keep the core from running the
    // handlers that connect and send.
    auto answered = std::async(std::launch::async, [this]() -> std::optional<Frame> {
        auto connection = mPeerPort.Accept();
        if (!connection) {
            return std::nullopt;
        }
        auto first = connection->Read();
        if (!first) {
            return std::nullopt;
        }
        IPC::Networking::Messages::Message ack(
            new IPC::Networking::Messages::MessageEmpty<IPC::Networking::Messages::IMessage,
                                                        IPC::Networking::Packets::TypeMessage::ACK>());
        connection->Write(ack);
        auto last = connection->Read();
        // A conversation that does not finish with EOS yields nothing, even though its first frame
        // arrived.
        if (!last || last->GetType() != static_cast<std::uint8_t>(IPC::Networking::Packets::TypeMessage::EOS)) {
            return std::nullopt;
        }
        return first;
    });
    // The zero wait only polls the future between handlers. If 20 seconds pass first, get() still
    // blocks until the helper returns.
    mDriver.Until([&] { return answered.wait_for(0s) == std::future_status::ready; }, 20s);
    return answered.get();
}

} // namespace Parvel::Testing
