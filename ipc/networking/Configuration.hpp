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

    // Conversations over TLS: Off speaks only the plain protocol (and needs no folder); Preferred speaks TLS
    // to every peer that answers on the encrypted port and plaintext to peers that never did; Required
    // refuses plaintext altogether.
    enum class Encryption { Off, Preferred, Required };
    static constexpr std::uint16_t DefaultPortTLS = 32407;
    // aFolder holds this machine's key, certificate and the fingerprints of known peers; it is created
    // (owner-only) when missing. Encryption stays Off without a folder.
    void SetSecurity(const std::string& aFolder, Encryption aEncryption, std::uint16_t aPortTLS = DefaultPortTLS);
    const std::string& GetSecurityFolder() const { return mSecurityFolder; }
    Encryption GetEncryption() const { return mSecurityFolder.empty() ? Encryption::Off : mEncryption; }
    std::uint16_t GetPortTLS() const { return mPortTLS; }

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
    std::string mSecurityFolder;
    Encryption mEncryption = Encryption::Off;
    std::uint16_t mPortTLS = DefaultPortTLS;
};

} // namespace IPC::Networking
