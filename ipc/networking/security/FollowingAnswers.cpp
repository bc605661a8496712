#include "ipc/networking/security/FollowingAnswers.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/ssl.h>

namespace IPC::Networking::Security {

namespace {

// The protocol name in ALPN's wire form: its length, then its bytes.
constexpr std::array<unsigned char, 14> Offer = {13, 'p', 'a', 'r', 'v', 'e', 'l', '-', 'f', 'o', 'l', 'l', 'o', 'w'};

int SelectFollowing(SSL*, const unsigned char** aOut, unsigned char* aOutLength, const unsigned char* aIn,
                    unsigned int aInLength, void*) {
    // Any other name the client offers is not this machine's to accept: no ALPN answer then, as before.
    for (unsigned int at = 0; at < aInLength;) {
        const unsigned int length = aIn[at];
        if (at + 1 + length > aInLength) {
            break;
        }
        if (length + 1 == Offer.size() && std::memcmp(aIn + at, Offer.data(), Offer.size()) == 0) {
            *aOut = aIn + at + 1;
            *aOutLength = static_cast<unsigned char>(length);
            return SSL_TLSEXT_ERR_OK;
        }
        at += 1 + length;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

} // namespace

void EnableFollowingAnswers(SSL_CTX* aContext) {
    // Its result is 0 on success; without the offer, answers go one per connection as before.
    if (SSL_CTX_set_alpn_protos(aContext, Offer.data(), static_cast<unsigned int>(Offer.size())) != 0) {
        return;
    }
    SSL_CTX_set_alpn_select_cb(aContext, &SelectFollowing, nullptr);
}

bool AgreedFollowingAnswers(const SSL* aSsl) {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(aSsl, &name, &length);
    return length + 1 == Offer.size() && std::equal(name, name + length, Offer.begin() + 1);
}

} // namespace IPC::Networking::Security
