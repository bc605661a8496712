#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/ssl/context.hpp>
#include <openssl/types.h>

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
// fingerprint of the peer's key: the first one seen at an address is remembered (trust on first use). Another key
// at an address where a known device was is another device, never taken for the known one: it is remembered there
// as a device of its own (not verified, unless it is a known device that moved), the known device keeps its key
// and verification, and the change is reported. A conversation this machine started for the device known at the
// address then is refused, so that nothing meant for that device reaches another key. An address that has spoken
// TLS is never spoken to, nor heard, in plaintext again until the user forgets it.
//
// A conversation with a peer whose key is known resumes the TLS session of an earlier one (a ticket from the
// peer, kept here by address) instead of signing and verifying again. A session carries the certificate of
// the handshake it came from, and is resumed only while the key of that certificate is the one known for the
// address, on both ends: a resumed conversation is admitted by the same fingerprint check as a full one, and
// never brings a key the store does not hold for that address. Thread-safe.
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

    // Whether a TLS conversation with aIp, whose peer presented aFingerprint, may go on; the key is remembered at
    // the address. aMeant is the key of the device a conversation this machine started was meant for (the one
    // known at aIp when it started; "" for an accepted one, or when none was known): another key refuses it.
    // Another key than the one known at aIp is logged and reported.
    bool AdmitEncrypted(const std::string& aIp, const std::string& aFingerprint, const std::string& aMeant = {});
    // Whether a plaintext conversation with aIp may go on (either way); one that may is remembered as such.
    bool AdmitPlain(const std::string& aIp);
    // Whether a conversation this machine starts with aIp should go in plaintext at once: the address answered
    // only in plaintext a moment ago.
    bool PrefersPlain(const std::string& aIp) const;

    // Ties a TLS connection with aIp to this manager before its handshake: as a client it offers the session
    // kept for aIp, as either end it keeps or accepts a session only for the key known for aIp.
    void Prepare(SSL* aSsl, const std::string& aIp);

    PeerSecurity GetPeerSecurity(const std::string& aIp) const;
    // Whether the two addresses are one device: the same address, or both known with one key (a conversation
    // from an address known with a key has proven that key).
    bool IsSameDevice(const std::string& aFirst, const std::string& aSecond) const;
    // False when the address has no known fingerprint. Throw std::runtime_error when the store cannot be written.
    bool MarkVerified(const std::string& aIp);
    bool Forget(const std::string& aIp);

    ~ManagerSecurity();
    ManagerSecurity(const ManagerSecurity&) = delete;
    ManagerSecurity& operator=(const ManagerSecurity&) = delete;

private:
    struct SessionFree {
        void operator()(SSL_SESSION* aSession) const;
    };
    using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

    // A session this machine can resume as a server, and the address of the client it was made with.
    struct ServedSession {
        Session mSession;
        std::string mIp;
    };

    static int OnNewSession(SSL* aSsl, SSL_SESSION* aSession);
    static SSL_SESSION* OnGetSession(SSL* aSsl, const unsigned char* aId, int aLength, int* aCopy);
    static void OnRemoveSession(SSL_CTX* aContext, SSL_SESSION* aSession);
    // Whether aSession's certificate has the key known for aIp. Under mMutex.
    bool IsKnownSession(const std::string& aIp, SSL_SESSION* aSession) const;
    bool KeepSession(const std::string& aIp, SSL_SESSION* aSession);
    bool KeepServedSession(const std::string& aIp, SSL_SESSION* aSession);
    SSL_SESSION* FindServedSession(const std::string& aIp, std::string_view aId);
    void DropServedSession(std::string_view aId);

    PeerSecurity Describe(const std::string& aIp) const;
    // The device with aFingerprint, as known at aIp (which it may have lost). Under mMutex.
    PeerSecurity DescribeDevice(const std::string& aIp, const std::string& aFingerprint) const;
    // Remembers aFingerprint at aIp; false when the store cannot be written. Under mMutex.
    bool RememberAt(const std::string& aIp, const std::string& aFingerprint);
    void Report(const std::string& aIp, const std::string& aSeen);
    // Reports that aSeen answered where aKnown was expected.
    void Report(const PeerSecurity& aKnown, const std::string& aSeen);

    Configuration::Encryption mEncryption;
    IContextHandler& mContextHandler;
    std::optional<Identity> mIdentity;
    std::unique_ptr<asio::ssl::context> mContext;

    mutable std::mutex mMutex;
    std::optional<TrustStore> mTrustStore;
    std::map<std::string, std::chrono::steady_clock::time_point> mPlain;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> mReported;
    // The latest session each peer gave this machine as a client, by address.
    std::map<std::string, Session> mSessions;
    // The sessions this machine has handed out as a server, by session id, and their ids oldest first (an id
    // whose session is gone already is skipped when its turn comes).
    std::map<std::string, ServedSession, std::less<>> mServed;
    std::deque<std::string> mServedOrder;
};

} // namespace IPC::Networking::Security
