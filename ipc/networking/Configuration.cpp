/*
 * Fills the settings in two steps: the constructor stores its arguments unchecked, and SetSecurity
 * adds the TLS settings afterwards. Until that second call GetEncryption answers Off.
 */
#include "ipc/networking/Configuration.hpp"

namespace IPC::Networking {

Configuration::Configuration(std::uint16_t aPortTCP, std::uint16_t aPortBroadcastClient,
                             std::uint16_t aPortBroadcastServer, const std::chrono::seconds& aBroadcastInterval,
                             const std::chrono::seconds& aPeersCheckInterval, std::uint64_t aChunkSizeStart,
                             std::uint64_t aChunkSizeStop, const std::string& aBroadcastRequest,
                             const std::string& aBroadcastResponse)
    : mPortTCP(aPortTCP), mPortBroadcastClient(aPortBroadcastClient), mPortBroadcastServer(aPortBroadcastServer),
      mBroadcastInterval(aBroadcastInterval), mPeersCheckInterval(aPeersCheckInterval),
      mBroadcastRequest(aBroadcastRequest), mBroadcastResponse(aBroadcastResponse), mChunkSizeStart(aChunkSizeStart),
      mChunkSizeStop(aChunkSizeStop) {}

// The mode is stored as given, but GetEncryption reports it only when there is a folder: with an
// empty aFolder, even Required reads back as Off.
void Configuration::SetSecurity(const std::string& aFolder, Encryption aEncryption, std::uint16_t aPortTLS) {
    mSecurityFolder = aFolder;
    mEncryption = aEncryption;
    mPortTLS = aPortTLS;
}

} // namespace IPC::Networking
