#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/ssl/context.hpp>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/security/Identity.hpp"
#include "ipc/networking/security/PeerSecurity.hpp"
#include "ipc/networking/security/TrustStore.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Security {

// Who this machine is and whom it trusts. Conversations run over TLS 1.3 with AES-GCM, both ends presenting a
// self-signed certificate; the handshake accepts any certificate, and the conversation is then admitted by the
// fingerprint of the peer's key: the first one seen at an address is remembered (trust on first use), and
// another one at that address is refused and reported, never taken for the known peer. An address that has
// spoken TLS is never spoken to, nor heard, in plaintext again until the user forgets it. Thread-safe.
class ManagerSecurity {
public:
    // How long an address that answered only in plaintext is spoken to in plaintext without trying TLS first.
    static constexpr std::chrono::seconds PlainMemory{60};
    // A refusal at one address with one fingerprint is reported at most this often.
    static constexpr std::chrono::seconds ReportInterval{10};

    // Loads (or creates) the identity and the trust store when encryption is on; throws std::runtime_error
    // when they cannot be used.
    ManagerSecurity(const Configuration& aConfiguration, IContextHandler& aContextHandler);

    bool IsEnabled() const { return mEncryption != Configuration::Encryption::Off; }
    bool IsRequired() const { return mEncryption == Configuration::Encryption::Required; }
    // Only when enabled.
    asio::ssl::context& GetContext() { return *mContext; }

    // Empty when encryption is off.
    std::string GetFingerprint() const;
    std::string GetCode() const;

    // Whether a TLS conversation with aIp, whose peer presented aFingerprint, may go on; a new address is
    // remembered with it. A refusal is logged and reported.
    bool AdmitEncrypted(const std::string& aIp, const std::string& aFingerprint);
    // Whether a plaintext conversation with aIp may go on (either way); one that may is remembered as such.
    bool AdmitPlain(const std::string& aIp);
    // Whether a conversation this machine starts with aIp should go in plaintext at once: the address answered
    // only in plaintext a moment ago.
    bool PrefersPlain(const std::string& aIp) const;

    PeerSecurity GetPeerSecurity(const std::string& aIp) const;
    // False when the address has no known fingerprint. Throw std::runtime_error when the store cannot be written.
    bool MarkVerified(const std::string& aIp);
    bool Forget(const std::string& aIp);

private:
    PeerSecurity Describe(const std::string& aIp) const;
    void Report(const std::string& aIp, const std::string& aSeen);

    Configuration::Encryption mEncryption;
    IContextHandler& mContextHandler;
    std::optional<Identity> mIdentity;
    std::unique_ptr<asio::ssl::context> mContext;

    mutable std::mutex mMutex;
    std::optional<TrustStore> mTrustStore;
    std::map<std::string, std::chrono::steady_clock::time_point> mPlain;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> mReported;
};

} // namespace IPC::Networking::Security
