#pragma once

#include <functional>
#include <string>

#include "ipc/networking/tcp/clients/TCPClient.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// How this machine speaks with an address, decided in one place for both directions: plain or TLS, which key is
// expected at an address (the one the trust store knows there: a device proves itself by its key, and nothing
// goes to an address only because a known device used it), what is refused, and when plaintext is the fallback.
//
// Over TLS when this machine encrypts, unless the address answered only in plaintext a moment ago. In plaintext
// when encryption is off, or when the encrypted port refuses or does not answer and the address has never spoken
// TLS (and plaintext is allowed): a known device whose encrypted port is blocked is not reached. An accepted
// connection counts against the caps before anything else; on the plain port it is refused for an address known
// to speak TLS (or whenever encryption is required). On the encrypted port, another key than the one known at the
// address is another device, which the address belongs to from then on: a connection it opened is admitted as its
// own, and one this machine opened for the device known there before is refused. See Security::ManagerSecurity
// for the keys.
class ConnectionPolicy {
public:
    using OnOpened = TCP::Clients::TCPClientRaw::CallbackConnect;
    // The accepted connection may be spoken on; aIp is the address of its peer.
    using OnAdmitted = std::function<void(TCP::Clients::TCPClient&& aClient, const std::string& aIp)>;

    explicit ConnectionPolicy(ManagerCore& aManagerCore);

    // Opens a channel to aIp on aClient; aOnOpened gets the outcome once (permission_denied when the peer there
    // is refused).
    void Open(TCP::Clients::TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened);
    // A connection another host opened, on the encrypted port or the plain one: aOnAdmitted runs once it may go
    // on; a refused one is closed.
    void Admit(TCP::Clients::TCPClient&& aClient, bool aEncrypted, OnAdmitted aOnAdmitted);

private:
    void OpenEncrypted(TCP::Clients::TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened);
    void OpenPlain(TCP::Clients::TCPClient& aClient, const std::string& aIp, OnOpened&& aOnOpened);
    void AdmitEncrypted(TCP::Clients::TCPClient&& aClient, const std::string& aIp, OnAdmitted&& aOnAdmitted);

    ManagerCore& mManagerCore;
};

} // namespace IPC::Networking::Managers
