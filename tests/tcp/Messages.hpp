/*
 * Builds one message of each kind the TCP tests send, wrapped in the general Message type, and
 * reads the content of received ones back.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"

namespace TcpTest {

namespace M = IPC::Networking::Messages;

inline M::Message MakeAck() {
    return M::Message(new M::MessageAck());
}
inline M::Message MakeEos() {
    return M::Message(new M::MessageEos());
}
inline M::Message MakeDiscoverRequest() {
    return M::Message(new M::MessageDiscoverRequest());
}
inline M::Message MakeText(const std::string& aText) {
    return M::Message(new M::MessageText(M::Contents::ContentText(aText)));
}
inline M::Message MakeError(const std::string& aText) {
    return M::Message(new M::MessageError(M::Contents::ContentError(aText)));
}
inline M::Message MakeStatus() {
    return M::Message(new M::MessageStatus(
        M::Contents::ContentStatus(IPC::Utilities::GUID(), M::Contents::ContentStatus::Type::DELIVERED)));
}
// Takes the bytes by rvalue, so a test that wants to compare them later passes a copy, as in
// MakeFileData(Bytes(chunk)).
inline M::Message MakeFileData(std::vector<std::uint8_t>&& aBytes) {
    return M::Message(new M::MessageFileData(std::move(aBytes), IPC::Utilities::GUID()));
}
// The address is set so that a test can see whether the receiving side replaces it.
inline M::Message MakeDiscoverResponse(const std::string& aIp) {
    M::Contents::ContentPeer peer("peer", true);
    peer.SetIp(aIp);
    return M::Message(new M::MessageDiscoverResponse(peer));
}

// The caller has to make sure first that the message is a text; nothing here checks its type.
inline std::string TextOf(M::Message& aMessage) {
    return aMessage.As<M::MessageText>().GetContent().GetText();
}
inline std::string PeerIpOf(M::Message& aMessage) {
    return aMessage.As<M::MessageDiscoverResponse>().GetContent().GetIp();
}

} // namespace TcpTest
