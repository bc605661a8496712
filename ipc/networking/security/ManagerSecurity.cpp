#include "ipc/networking/security/ManagerSecurity.hpp"

#include <stdexcept>

#include <asio/buffer.hpp>
#include <openssl/ssl.h>

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/security/FollowingAnswers.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Security {

namespace {

// What a TLS connection is to this machine: which manager it belongs to and with which address.
struct Conversation {
    ManagerSecurity* mManager;
    std::string mIp;
};

void FreeConversation(void*, void* aConversation, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<Conversation*>(aConversation);
}

int ConversationIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeConversation);
    return index;
}

// The manager a TLS context belongs to (its app data is asio's).
int ManagerIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

const Conversation* ConversationOf(SSL* aSsl) {
    return static_cast<const Conversation*>(SSL_get_ex_data(aSsl, ConversationIndex()));
}

// Sessions this process can resume as a server; the oldest goes first.
constexpr std::size_t ServedSessionsCap = 1024;

std::string_view IdOf(const SSL_SESSION* aSession) {
    unsigned int length = 0;
    const auto* id = SSL_SESSION_get_id(aSession, &length);
    return {reinterpret_cast<const char*>(id), length};
}

std::unique_ptr<asio::ssl::context> MakeContext(const Identity& aIdentity) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    auto* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    if (SSL_CTX_set_ciphersuites(native, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384") != 1) {
        throw std::runtime_error("TLS: the AES-GCM cipher suites are not available");
    }
    // Every conversation is a connection of its own: one ticket per handshake lets the next conversation with
    // the same peer resume instead of signing, verifying and decoding certificates again. The tickets are
    // stateful: a ticket only names a session the manager keeps in memory (see OnGetSession), so that a
    // resumption decodes no sealed session, certificate and all. The sessions this machine resumes as a client
    // are kept by the manager too, by address.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(native, 1);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_BOTH | SSL_SESS_CACHE_NO_INTERNAL);
    static constexpr unsigned char SessionContext[] = "parvel";
    SSL_CTX_set_session_id_context(native, SessionContext, sizeof(SessionContext) - 1);
    context->use_private_key(asio::buffer(aIdentity.GetKeyPem()), asio::ssl::context::pem);
    context->use_certificate(asio::buffer(aIdentity.GetCertificatePem()), asio::ssl::context::pem);
    // Both ends must present a certificate. None is signed by anyone but its own key, so the chain is not
    // judged here: the handshake proves the peer holds the key, and its fingerprint decides afterwards.
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    context->set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
    EnableFollowingAnswers(native);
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
    auto* native = mContext->native_handle();
    SSL_CTX_set_ex_data(native, ManagerIndex(), this);
    SSL_CTX_sess_set_new_cb(native, &ManagerSecurity::OnNewSession);
    SSL_CTX_sess_set_get_cb(native, &ManagerSecurity::OnGetSession);
    SSL_CTX_sess_set_remove_cb(native, &ManagerSecurity::OnRemoveSession);
}

ManagerSecurity::~ManagerSecurity() = default;

void ManagerSecurity::SessionFree::operator()(SSL_SESSION* aSession) const {
    SSL_SESSION_free(aSession);
}

void ManagerSecurity::Prepare(SSL* aSsl, const std::string& aIp) {
    SSL_set_ex_data(aSsl, ConversationIndex(), new Conversation{this, aIp});
    if (SSL_is_server(aSsl)) {
        return;
    }
    std::lock_guard lock(mMutex);
    const auto found = mSessions.find(aIp);
    if (found == mSessions.end()) {
        return;
    }
    if (!IsKnownSession(aIp, found->second.get())) {
        mSessions.erase(found);
        return;
    }
    SSL_set_session(aSsl, found->second.get());
}

bool ManagerSecurity::IsKnownSession(const std::string& aIp, SSL_SESSION* aSession) const {
    const auto known = mTrustStore ? mTrustStore->Find(aIp) : std::nullopt;
    return known && known->mFingerprint == Identity::FingerprintOf(SSL_SESSION_get0_peer(aSession));
}

bool ManagerSecurity::KeepSession(const std::string& aIp, SSL_SESSION* aSession) {
    std::lock_guard lock(mMutex);
    if (!IsKnownSession(aIp, aSession)) {
        IPC_LOG("A TLS session from {} is not kept: its key is not the one known for the address", aIp);
        return false;
    }
    mSessions[aIp] = Session(aSession);
    return true;
}

bool ManagerSecurity::KeepServedSession(const std::string& aIp, SSL_SESSION* aSession) {
    std::lock_guard lock(mMutex);
    // Kept before the conversation is admitted (a first one has no known key yet): the key is checked when the
    // session is asked for.
    const std::string id(IdOf(aSession));
    if (id.empty()) {
        return false;
    }
    while (mServed.size() >= ServedSessionsCap && !mServedOrder.empty()) {
        mServed.erase(mServedOrder.front());
        mServedOrder.pop_front();
    }
    mServed.insert_or_assign(id, ServedSession{Session(aSession), aIp});
    mServedOrder.push_back(id);
    // Ids of sessions removed since: the order never holds many more than the map.
    if (mServedOrder.size() > 2 * ServedSessionsCap) {
        std::erase_if(mServedOrder, [&](const std::string& aId) { return !mServed.contains(aId); });
    }
    return true;
}

SSL_SESSION* ManagerSecurity::FindServedSession(const std::string& aIp, std::string_view aId) {
    std::lock_guard lock(mMutex);
    const auto found = mServed.find(aId);
    // A session is resumed only with the address it was made with, and only while its key is the one known
    // there (a forgotten peer, or another one at the address, goes through a full handshake).
    if (found == mServed.end() || found->second.mIp != aIp || !IsKnownSession(aIp, found->second.mSession.get())) {
        return nullptr;
    }
    return found->second.mSession.get();
}

void ManagerSecurity::DropServedSession(std::string_view aId) {
    std::lock_guard lock(mMutex);
    if (const auto found = mServed.find(aId); found != mServed.end()) {
        mServed.erase(found);
    }
}

int ManagerSecurity::OnNewSession(SSL* aSsl, SSL_SESSION* aSession) {
    const auto* conversation = ConversationOf(aSsl);
    if (conversation == nullptr) {
        return 0;
    }
    auto& manager = *conversation->mManager;
    // Taking the session (1) keeps OpenSSL's reference.
    const bool kept = SSL_is_server(aSsl) ? manager.KeepServedSession(conversation->mIp, aSession)
                                          : manager.KeepSession(conversation->mIp, aSession);
    return kept ? 1 : 0;
}

SSL_SESSION* ManagerSecurity::OnGetSession(SSL* aSsl, const unsigned char* aId, int aLength, int* aCopy) {
    const auto* conversation = ConversationOf(aSsl);
    if (conversation == nullptr || aLength <= 0) {
        return nullptr;
    }
    // OpenSSL takes a reference of its own.
    *aCopy = 1;
    return conversation->mManager->FindServedSession(
        conversation->mIp, std::string_view(reinterpret_cast<const char*>(aId), static_cast<std::size_t>(aLength)));
}

void ManagerSecurity::OnRemoveSession(SSL_CTX* aContext, SSL_SESSION* aSession) {
    // A session used once (a ticket serves one resumption), or one of a connection that failed.
    if (auto* manager = static_cast<ManagerSecurity*>(SSL_CTX_get_ex_data(aContext, ManagerIndex()))) {
        manager->DropServedSession(IdOf(aSession));
    }
}

std::string ManagerSecurity::GetFingerprint() const {
    return mIdentity ? mIdentity->GetFingerprint() : std::string();
}

std::string ManagerSecurity::GetCode() const {
    return mIdentity ? mIdentity->GetCode() : std::string();
}

bool ManagerSecurity::AdmitEncrypted(const std::string& aIp, const std::string& aFingerprint,
                                     const std::string& aMeant) {
    PeerSecurity displaced;
    PeerSecurity meant;
    {
        std::lock_guard lock(mMutex);
        if (!mTrustStore || aFingerprint.empty()) {
            return false;
        }
        const auto known = mTrustStore->Find(aIp);
        const std::string held = known ? known->mFingerprint : std::string();
        if (held != aFingerprint) {
            // The handshake proved the key at this address: whoever held it before, it is this device's now (a
            // known key is the same device at a new address, keeping its verification).
            if (!RememberAt(aIp, aFingerprint)) {
                return false;
            }
            if (!held.empty()) {
                displaced = DescribeDevice(aIp, held);
                mSessions.erase(aIp);
            }
        }
        if (!aMeant.empty() && aMeant != aFingerprint) {
            meant = DescribeDevice(aIp, aMeant);
        }
    }
    if (!meant.mFingerprint.empty()) {
        IPC_LOG_PEER(aIp, "Refused a TLS conversation with {}: it was meant for the device with key {}, not {}", aIp,
                     aMeant, aFingerprint);
        Report(meant, aFingerprint);
        return false;
    }
    if (!displaced.mFingerprint.empty()) {
        Report(displaced, aFingerprint);
    }
    return true;
}

bool ManagerSecurity::RememberAt(const std::string& aIp, const std::string& aFingerprint) {
    const bool moved = mTrustStore->FindDevice(aFingerprint).has_value();
    const auto before = mTrustStore->Find(aIp);
    try {
        mTrustStore->Remember(aIp, aFingerprint);
    } catch (const std::runtime_error& aError) {
        // Not remembered, so not trusted: the next conversation tries again.
        IPC_LOG("{}", aError.what());
        return false;
    }
    mPlain.erase(aIp);
    if (before) {
        IPC_LOG_PEER(aIp, "TLS conversation with {}: key {} is another device than the one known there ({})", aIp,
                     aFingerprint, before->mFingerprint);
    } else if (moved) {
        IPC_LOG_PEER(aIp, "TLS conversation with {}: the known key {} at a new address", aIp, aFingerprint);
    } else {
        IPC_LOG("First TLS conversation with {}: key {} remembered", aIp, aFingerprint);
    }
    return true;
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
    const auto known = mTrustStore ? mTrustStore->Find(aIp) : std::nullopt;
    return DescribeDevice(aIp, known ? known->mFingerprint : std::string());
}

PeerSecurity ManagerSecurity::DescribeDevice(const std::string& aIp, const std::string& aFingerprint) const {
    PeerSecurity security;
    security.mIp = aIp;
    const auto device = mTrustStore && !aFingerprint.empty() ? mTrustStore->FindDevice(aFingerprint) : std::nullopt;
    if (device) {
        security.mEncrypted = true;
        security.mVerified = device->mVerified;
        security.mFingerprint = aFingerprint;
        security.mCode = Identity::CodeOf(aFingerprint);
        security.mAddresses = device->mAddresses;
    }
    return security;
}

PeerSecurity ManagerSecurity::GetPeerSecurity(const std::string& aIp) const {
    std::lock_guard lock(mMutex);
    return Describe(aIp);
}

bool ManagerSecurity::IsSameDevice(const std::string& aFirst, const std::string& aSecond) const {
    if (aFirst == aSecond) {
        return true;
    }
    std::lock_guard lock(mMutex);
    if (!mTrustStore) {
        return false;
    }
    const auto first = mTrustStore->Find(aFirst);
    const auto second = mTrustStore->Find(aSecond);
    return first && second && first->mFingerprint == second->mFingerprint;
}

bool ManagerSecurity::MarkVerified(const std::string& aIp) {
    std::lock_guard lock(mMutex);
    return mTrustStore && mTrustStore->MarkVerified(aIp);
}

bool ManagerSecurity::Forget(const std::string& aIp) {
    std::lock_guard lock(mMutex);
    std::erase_if(mReported, [&](const auto& aEntry) { return aEntry.first.first == aIp; });
    mSessions.erase(aIp);
    std::erase_if(mServed, [&](const auto& aEntry) { return aEntry.second.mIp == aIp; });
    return mTrustStore && mTrustStore->Forget(aIp);
}

void ManagerSecurity::Report(const std::string& aIp, const std::string& aSeen) {
    PeerSecurity known;
    {
        std::lock_guard lock(mMutex);
        known = Describe(aIp);
    }
    Report(known, aSeen);
}

void ManagerSecurity::Report(const PeerSecurity& aKnown, const std::string& aSeen) {
    {
        std::lock_guard lock(mMutex);
        const auto now = std::chrono::steady_clock::now();
        auto& last = mReported[{aKnown.mIp, aSeen}];
        // A host that keeps trying gets one report per interval, not one per connection.
        if (last.time_since_epoch().count() != 0 && now - last < ReportInterval) {
            return;
        }
        last = now;
    }
    mContextHandler.OnPeerIdentityChanged(aKnown, aSeen);
}

} // namespace IPC::Networking::Security
