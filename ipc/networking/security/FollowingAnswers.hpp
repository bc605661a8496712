#pragma once

#include <openssl/types.h>

namespace IPC::Networking::Security {

// Whether file answers may follow one another on one connection. A receiver that knows this takes the next
// transfer's data on a connection whose transfer is complete; one that does not (every plaintext peer, and encrypted
// peers of earlier versions) takes one transfer per connection, so a sender may only keep an answer's connection
// for the next answer when the receiver said so. The two agree on it in the TLS handshake (ALPN): the answering
// end, a client there, offers it; the receiving end, the server, accepts it. A peer that does not know it ignores
// the offer, and its handshake is otherwise the same.

// Offers the capability on every connection of aContext as a client and accepts it as a server.
void EnableFollowingAnswers(SSL_CTX* aContext);

// Whether the handshake of aSsl agreed on it.
bool AgreedFollowingAnswers(const SSL* aSsl);

} // namespace IPC::Networking::Security
