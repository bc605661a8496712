#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace IPC::Networking {

// The engine's settings: ports, timer periods, discovery payloads and the chunk-size bounds.
class Configuration {
public:
    Configuration(std::uint16_t aPortTCP, std::uint16_t aPortBroadcastClient, std::uint16_t aPortBroadcastServer,
                  const std::chrono::seconds& aBroadcastInterval, const std::chrono::seconds& aPeersCheckInterval,
                  std::uint64_t aChunkSizeStart, std::uint64_t aChunkSizeStop, const std::string& aBroadcastRequest,
                  const std::string& aBroadcastResponse);

    std::uint16_t GetPortTCP() const { return mPortTCP; }
    std::uint16_t GetPortBroadcastClient() const { return mPortBroadcastClient; }
    std::uint16_t GetPortBroadcastServer() const { return mPortBroadcastServer; }
    const std::chrono::seconds& GetBroadcastInterval() const { return mBroadcastInterval; }
    const std::chrono::seconds& GetPeersCheckInterval() const { return mPeersCheckInterval; }
    const std::string& GetBroadcastRequest() const { return mBroadcastRequest; }
    const std::string& GetBroadcastResponse() const { return mBroadcastResponse; }
    std::uint64_t GetChunkSizeStart() const { return mChunkSizeStart; }
    std::uint64_t GetChunkSizeStop() const { return mChunkSizeStop; }

private:
    std::uint16_t mPortTCP;
    std::uint16_t mPortBroadcastClient;
    std::uint16_t mPortBroadcastServer;
    std::chrono::seconds mBroadcastInterval;
    std::chrono::seconds mPeersCheckInterval;
    std::string mBroadcastRequest;
    std::string mBroadcastResponse;
    std::uint64_t mChunkSizeStart;
    std::uint64_t mChunkSizeStop;
};

} // namespace IPC::Networking
