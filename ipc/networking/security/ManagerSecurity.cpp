#include "ipc/networking/security/ManagerSecurity.hpp"

#include <stdexcept>

#include <asio/buffer.hpp>
#include <openssl/ssl.h>

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Security {

namespace {

std::unique_ptr<asio::ssl::context> MakeContext(const Identity& aIdentity) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    auto* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    if (SSL_CTX_set_ciphersuites(native, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384") != 1) {
        throw std::runtime_error("TLS: the AES-GCM cipher suites are not available");
    }
    // Every conversation is a connection of its own and nothing is resumed: no tickets to send or keep.
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    context->use_private_key(asio::buffer(aIdentity.GetKeyPem()), asio::ssl::context::pem);
    context->use_certificate(asio::buffer(aIdentity.GetCertificatePem()), asio::ssl::context::pem);
    // Both ends must present a certificate. None is signed by anyone but its own key, so the chain is not
    // judged here: the handshake proves the peer holds the key, and its fingerprint decides afterwards.
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    context->set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
    return context;
}

} // namespace

ManagerSecurity::ManagerSecurity(const Configuration& aConfiguration, IContextHandler& aContextHandler)
    : mEncryption(aConfiguration.GetEncryption()), mContextHandler(aContextHandler) {
    if (!IsEnabled()) {
        return;
    }
    mIdentity = Identity::LoadOrCreate(aConfiguration.GetSecurityFolder());
    mTrustStore.emplace(aConfiguration.GetSecurityFolder());
    mContext = MakeContext(*mIdentity);
}

std::string ManagerSecurity::GetFingerprint() const {
    return mIdentity ? mIdentity->GetFingerprint() : std::string();
}

std::string ManagerSecurity::GetCode() const {
    return mIdentity ? mIdentity->GetCode() : std::string();
}

bool ManagerSecurity::AdmitEncrypted(const std::string& aIp, const std::string& aFingerprint) {
    {
        std::lock_guard lock(mMutex);
        if (!mTrustStore || aFingerprint.empty()) {
            return false;
        }
        const auto known = mTrustStore->Find(aIp);
        if (known && known->mFingerprint == aFingerprint) {
            return true;
        }
        if (!known) {
            try {
                mTrustStore->Remember(aIp, aFingerprint);
            } catch (const std::runtime_error& aError) {
                // Not remembered, so not trusted: the next conversation tries again.
                IPC_LOG("{}", aError.what());
                return false;
            }
            mPlain.erase(aIp);
            IPC_LOG("First TLS conversation with {}: key {} remembered", aIp, aFingerprint);
            return true;
        }
    }
    IPC_LOG_PEER(aIp, "Refused a TLS conversation with {}: its key {} is not the one known for it", aIp,
                 aFingerprint);
    Report(aIp, aFingerprint);
    return false;
}

bool ManagerSecurity::AdmitPlain(const std::string& aIp) {
    if (IsRequired()) {
        IPC_LOG_PEER(aIp, "Refused a plaintext conversation with {}: encryption is required", aIp);
        return false;
    }
    {
        std::lock_guard lock(mMutex);
        if (!mTrustStore || !mTrustStore->Find(aIp)) {
            if (mTrustStore) {
                mPlain[aIp] = std::chrono::steady_clock::now();
            }
            return true;
        }
    }
    IPC_LOG_PEER(aIp, "Refused a plaintext conversation with {}: it has spoken TLS before", aIp);
    Report(aIp, {});
    return false;
}

bool ManagerSecurity::PrefersPlain(const std::string& aIp) const {
    std::lock_guard lock(mMutex);
    const auto found = mPlain.find(aIp);
    return found != mPlain.end() && std::chrono::steady_clock::now() - found->second < PlainMemory;
}

PeerSecurity ManagerSecurity::Describe(const std::string& aIp) const {
    PeerSecurity security;
    security.mIp = aIp;
    if (const auto known = mTrustStore ? mTrustStore->Find(aIp) : std::nullopt) {
        security.mEncrypted = true;
        security.mVerified = known->mVerified;
        security.mFingerprint = known->mFingerprint;
        security.mCode = Identity::CodeOf(known->mFingerprint);
    }
    return security;
}

PeerSecurity ManagerSecurity::GetPeerSecurity(const std::string& aIp) const {
    std::lock_guard lock(mMutex);
    return Describe(aIp);
}

bool ManagerSecurity::MarkVerified(const std::string& aIp) {
    std::lock_guard lock(mMutex);
    return mTrustStore && mTrustStore->MarkVerified(aIp);
}

bool ManagerSecurity::Forget(const std::string& aIp) {
    std::lock_guard lock(mMutex);
    std::erase_if(mReported, [&](const auto& aEntry) { return aEntry.first.first == aIp; });
    return mTrustStore && mTrustStore->Forget(aIp);
}

void ManagerSecurity::Report(const std::string& aIp, const std::string& aSeen) {
    PeerSecurity known;
    {
        std::lock_guard lock(mMutex);
        const auto now = std::chrono::steady_clock::now();
        auto& last = mReported[{aIp, aSeen}];
        // A host that keeps trying gets one report per interval, not one per connection.
        if (last.time_since_epoch().count() != 0 && now - last < ReportInterval) {
            return;
        }
        last = now;
        known = Describe(aIp);
    }
    mContextHandler.OnPeerIdentityChanged(known, aSeen);
}

} // namespace IPC::Networking::Security
