#pragma once

#include <string>
#include <vector>

namespace IPC::Networking::Security {

// How conversations with one peer address are protected, as this machine knows it.
struct PeerSecurity {
    std::string mIp;
    // The peer has spoken TLS with this machine: every conversation with it is encrypted, and plaintext from or
    // to its address is refused.
    bool mEncrypted = false;
    // Its fingerprint was compared out of band and confirmed by the user.
    bool mVerified = false;
    // SHA-256 of the peer's public key, in hex; empty while none is known.
    std::string mFingerprint;
    // The fingerprint's short form for reading aloud (see Identity::CodeOf); empty while none is known.
    std::string mCode;
    // Every address the peer's key is known at, mIp among them (but for the device an identity change names, which
    // may have lost mIp to another key); empty while no key is known.
    std::vector<std::string> mAddresses;
};

} // namespace IPC::Networking::Security
