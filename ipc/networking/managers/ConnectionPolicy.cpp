/*
 * Chooses between TLS and plaintext for outgoing connections and decides which accepted ones may
 * go on. Open leads to OpenPlain or OpenEncrypted, and the latter may still fall back to
 * OpenPlain; Admit screens an accepted connection and hands encrypted ones to AdmitEncrypted.
 * ManagerSecurity judges keys and plaintext, ManagerConnections the caps. Results arrive in
 * asynchronous callbacks that own a copy of the client but only refer to the security manager and,
 * in places, to this object, so both must outlive pending operations.
 */
#include "ipc/networking/managers/ConnectionPolicy.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <asio/error.hpp>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Managers {

using TCP::Clients::TCPClient;

ConnectionPolicy::ConnectionPolicy(ManagerCore& aManagerCore) : mManagerCore(aManagerCore) {}

void ConnectionPolicy::Open(TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened) {
    auto& security = mManagerCore.GetManagerSecurity();
    if (!security.IsEnabled()) {
        // With encryption off there is nothing to check after connecting, so the caller's callback
        // goes straight to the client.
        aClient.ConnectAsync(aIp, mManagerCore.GetConfiguration().GetPortTCP(), std::move(aOnOpened));
        return;
    }
    if (security.PrefersPlain(aIp)) {
        OpenPlain(aClient, aIp, std::move(aOnOpened));
        return;
    }
    OpenEncrypted(aClient, aIp, std::move(aOnOpened));
}

void ConnectionPolicy::OpenEncrypted(TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened) {
    auto& security = mManagerCore.GetManagerSecurity();
    // The device this conversation is for: the one known at the address now, whoever answers there later.
    auto meant = security.GetPeerSecurity(aIp).mFingerprint;
    aClient.ConnectAsync(
        aIp, mManagerCore.GetConfiguration().GetPortTLS(),
        [this, &security, client = aClient, aIp, meant = std::move(meant),
         callback = std::move(aOnOpened)](std::error_code aError) mutable {
            if (aError) {
                // Only these three errors count as an encrypted port that does not answer. Any
                // other connect error goes to the caller without a try in plaintext.
                const bool unanswered = aError == asio::error::connection_refused ||
                                        aError == asio::error::operation_aborted || aError == std::errc::timed_out;
                // The peer's record is read again here, so TLS spoken with this address while the
                // connect was pending also rules out the fallback. With Preferred, a refused port
                // at an address that never spoke TLS leads to OpenPlain; with Required the error
                // is reported.
                if (unanswered && !security.IsRequired() && !security.GetPeerSecurity(aIp).mEncrypted) {
                    // A socket whose connect failed is not connected again: a fresh one is opened.
                    client.Close();
                    // The callback moves on with the plain attempt, which reports the outcome. The
                    // return keeps it from being run here as well.
                    OpenPlain(client, aIp, std::move(callback));
                    return;
                }
                IPC_LOG_PEER(aIp, "No TLS conversation with {}: {}", aIp, aError);
                callback(aError);
                return;
            }
            // The handshake is started on a copy because client itself is moved into the
            // completion callback in the same call. The code relies on both standing for the same
            // connection.
            auto connection = client;
            connection.HandshakeAsync(security.GetContext(), false,
                                      [&security, client = std::move(client), aIp, meant = std::move(meant),
                                       callback = std::move(callback)](std::error_code aError) mutable {
                                          // The fingerprint is looked at only after a successful
                                          // handshake, and it is judged against the key noted
                                          // before connecting, not one learned since.
                                          if (!aError &&
                                              !security.AdmitEncrypted(aIp, client.GetPeerFingerprint(), meant)) {
                                              // Nothing meant for the device known here goes to another key.
                                              client.Close();
                                              aError = std::make_error_code(std::errc::permission_denied);
                                          }
                                          // A failed handshake is reported as it is: once the
                                          // encrypted port has accepted the connection, there is
                                          // no fallback to plaintext.
                                          callback(aError);
                                      },
                                      [&security, aIp](SSL* aSsl) { security.Prepare(aSsl, aIp); });
        });
}

void ConnectionPolicy::OpenPlain(TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened) {
    auto& security = mManagerCore.GetManagerSecurity();
    aClient.ConnectAsync(aIp, mManagerCore.GetConfiguration().GetPortTCP(),
                         [&security, client = aClient, aIp, callback = std::move(aOnOpened)](
                             std::error_code aError) mutable {
                             // Asked once the connection stands, so the answer reflects what is
                             // known by then, including on the fallback from OpenEncrypted. A
                             // refusal replaces the success, and the caller sees
                             // permission_denied.
                             if (!aError && !security.AdmitPlain(aIp)) {
                                 client.Close();
                                 aError = std::make_error_code(std::errc::permission_denied);
                             }
                             callback(aError);
                         });
}

void ConnectionPolicy::Admit(TCPClient&& aClient, bool aEncrypted, OnAdmitted aOnAdmitted) {
    const auto address = aClient.FindRemoteAddress();
    // Without a remote address there is nothing to judge the connection by, so it is dropped and
    // aOnAdmitted does not run.
    if (!address) {
        return;
    }
    const auto& ip = *address;
    // A known TLS peer's address never speaks plaintext, and with encryption required nobody does.
    if (!aEncrypted && !mManagerCore.GetManagerSecurity().AdmitPlain(ip)) {
        return;
    }
    // A host that holds too many connections loses this one (or an idle one of its own) at once. A handshake
    // counts against the caps like any conversation.
    if (!mManagerCore.GetManagerConnections().AdmitIncoming(aClient, ip)) {
        return;
    }
    if (aEncrypted) {
        AdmitEncrypted(std::move(aClient), ip, std::move(aOnAdmitted));
        return;
    }
    // Noted only for a peer that was let in; for TLS that happens in AdmitEncrypted, after the
    // handshake and the key check.
    mManagerCore.GetManagerPeers().SpokeWith(ip);
    aOnAdmitted(std::move(aClient), ip);
}

void ConnectionPolicy::AdmitEncrypted(TCPClient&& aClient, const std::string& aIp, OnAdmitted&& aOnAdmitted) {
    auto& security = mManagerCore.GetManagerSecurity();
    auto connection = aClient;
    // The handshake has the deadline of a read.
    connection.HandshakeAsync(
        security.GetContext(), true,
        [this, &security, ip = aIp, client = std::move(aClient),
         onAdmitted = std::move(aOnAdmitted)](std::error_code aError) mutable {
            if (aError) {
                IPC_LOG_PEER(ip, "TLS handshake with {} failed: {}", ip, aError);
                client.Close();
                return;
            }
            // Nothing another key sends is taken for the known device's.
            if (!security.AdmitEncrypted(ip, client.GetPeerFingerprint())) {
                client.Close();
                return;
            }
            mManagerCore.GetManagerPeers().SpokeWith(ip);
            onAdmitted(std::move(client), ip);
        },
        [&security, ip = aIp](SSL* aSsl) { security.Prepare(aSsl, ip); });
}

} // namespace IPC::Networking::Managers
