/*
 * Keeps the key pair and self-signed certificate that identify this installation, and derives the
 * fingerprint and the short code of a key. Both PEM files are loaded when a key exists; otherwise
 * a new pair is generated and stored. On either path the fingerprint is hashed from the public key
 * inside the certificate, so a certificate made again from the same key keeps it. Files that
 * cannot be read, written or matched end in std::runtime_error.
 */
#include "ipc/networking/security/Identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace IPC::Networking::Security {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

[[noreturn]] void Fail(const std::string& aWhat) {
    throw std::runtime_error(aWhat);
}

// aWrite must return 1 on success, as the PEM writers do. The text is copied out because
// BIO_get_mem_data points into the BIO's own buffer, which is freed on return.
std::string ToPem(const std::function<int(BIO*)>& aWrite) {
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || aWrite(bio.get()) != 1) {
        Fail("cannot encode the identity");
    }
    char* data = nullptr;
    const auto length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Written next to its final name and renamed over it, so that a crash never leaves half a key.
void WriteFile(const std::filesystem::path& aPath, const std::string& aText, mode_t aMode) {
    const auto temporary = aPath.string() + ".new";
    // O_TRUNC clears whatever an interrupted run left under the temporary name.
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, aMode);
    if (file < 0) {
        Fail(fmt::format("cannot write '{}': {}", temporary, std::strerror(errno)));
    }
    ::fchmod(file, aMode);
    std::size_t written = 0;
    while (written < aText.size()) {
        // A write may take fewer bytes than asked: if 200 of 300 are stored, the next round starts
        // at 200 with 100 left. An interrupted call repeats the same range.
        const auto count = ::write(file, aText.data() + written, aText.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::close(file);
            Fail(fmt::format("cannot write '{}': {}", temporary, std::strerror(errno)));
        }
        written += static_cast<std::size_t>(count);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    if (!synced || ::rename(temporary.c_str(), aPath.c_str()) != 0) {
        Fail(fmt::format("cannot write '{}': {}", aPath.string(), std::strerror(errno)));
    }
}

std::string ReadFile(const std::filesystem::path& aPath) {
    std::ifstream stream(aPath, std::ios::binary);
    if (!stream) {
        Fail(fmt::format("cannot read '{}'", aPath.string()));
    }
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

Certificate MakeCertificate(EVP_PKEY* aKey) {
    Certificate certificate(X509_new(), &X509_free);
    if (!certificate) {
        Fail("cannot create a certificate");
    }
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial below 2^127, so its DER form needs no leading zero
    // byte and fits in 16 bytes: a first byte of 0x9c becomes 0x1c.
    serial[0] &= 0x7f;
    auto* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    // Peers check the key's fingerprint, not dates: the certificate never expires in practice.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    // 100L makes the product a long: 3,153,600,000 seconds do not fit in a 32-bit int.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 100L * 365 * 24 * 3600);
    X509_set_pubkey(certificate.get(), aKey);
    auto* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("parvel"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // The signature covers the fields set above, so it comes last; changing one afterwards would
    // invalidate it.
    if (X509_sign(certificate.get(), aKey, EVP_sha256()) == 0) {
        Fail("cannot sign the certificate");
    }
    return certificate;
}


} // namespace

std::string Identity::FingerprintOf(X509* aCertificate) {
    // The certificate's SubjectPublicKeyInfo as it holds it: the same DER as the key encoded anew (i2d_PUBKEY),
    // without a trip through OpenSSL's encoders, which costs a conversation about a millisecond.
    auto* key = aCertificate ? X509_get_X509_PUBKEY(aCertificate) : nullptr;
    if (!key) {
        return {};
    }
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
    const int length = i2d_X509_PUBKEY(key, &der);
    if (length <= 0) {
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    std::string hex;
    for (const auto byte : digest) {
        // Leading zeros are kept, so 0x0a gives "0a" and 32 bytes give the 64 characters CodeOf
        // requires.
        hex += fmt::format("{:02x}", byte);
    }
    return hex;
}

std::string Identity::CodeOf(std::string_view aFingerprint) {
    constexpr std::size_t Groups = 6;
    // Uppercase digits are refused too, as FingerprintOf writes lowercase. Past this check, each
    // substring below is eight valid hex digits.
    if (aFingerprint.size() != 2 * SHA256_DIGEST_LENGTH ||
        aFingerprint.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return {};
    }
    std::string code;
    for (std::size_t group = 0; group < Groups; ++group) {
        // Four bytes per group, reduced to five digits: about 16.6 bits each, 100 bits in all.
        const auto value = std::stoul(std::string(aFingerprint.substr(group * 8, 8)), nullptr, 16);
        // Group 1 reads characters 8 to 15. A group of 000186a5 is 100005, whose remainder 5 is
        // padded to 00005. The six groups use the first 48 of the 64 characters.
        code += fmt::format("{}{:05}", group == 0 ? "" : " ", value % 100000);
    }
    return code;
}

Identity Identity::LoadOrCreate(const std::filesystem::path& aFolder) {
    std::error_code error;
    if (!std::filesystem::exists(aFolder, error)) {
        std::filesystem::create_directories(aFolder.parent_path().empty() ? "." : aFolder.parent_path(), error);
        // Plain mkdir gives the last folder its owner-only mode from the start. EEXIST is accepted
        // because another process may have created it since the check.
        if (::mkdir(aFolder.c_str(), 0700) != 0 && errno != EEXIST) {
            Fail(fmt::format("cannot create '{}': {}", aFolder.string(), std::strerror(errno)));
        }
    }
    Identity identity;
    const auto keyPath = aFolder / KeyFile;
    const auto certificatePath = aFolder / CertificateFile;
    const bool hasKey = std::filesystem::exists(keyPath, error);
    const bool hasCertificate = std::filesystem::exists(certificatePath, error);
    // The key alone decides: without one, a certificate found here is overwritten, since it could
    // not match the new key.
    if (!hasKey) {
        Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        if (!key) {
            Fail("cannot generate a key pair");
        }
        const auto certificate = MakeCertificate(key.get());
        identity.mKeyPem = ToPem([&](BIO* aBio) {
            return PEM_write_bio_PrivateKey(aBio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        identity.mCertificatePem = ToPem([&](BIO* aBio) { return PEM_write_bio_X509(aBio, certificate.get()); });
        // The key goes first: a crash between the two writes leaves a key without a certificate,
        // which the next start completes from the key.
        WriteFile(keyPath, identity.mKeyPem, 0600);
        WriteFile(certificatePath, identity.mCertificatePem, 0644);
        identity.mFingerprint = FingerprintOf(certificate.get());
        return identity;
    }
    identity.mKeyPem = ReadFile(keyPath);
    // The BIO reads mKeyPem in place without copying it, so the string must stay unchanged while
    // the key is parsed.
    Bio keyBio(BIO_new_mem_buf(identity.mKeyPem.data(), static_cast<int>(identity.mKeyPem.size())), &BIO_free);
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        Fail(fmt::format("'{}' does not hold a usable private key", keyPath.string()));
    }
    ::chmod(keyPath.c_str(), 0600);
    if (!hasCertificate) {
        // The key is what peers know; a lost certificate is made again from it.
        const auto certificate = MakeCertificate(key.get());
        identity.mCertificatePem = ToPem([&](BIO* aBio) { return PEM_write_bio_X509(aBio, certificate.get()); });
        WriteFile(certificatePath, identity.mCertificatePem, 0644);
    } else {
        identity.mCertificatePem = ReadFile(certificatePath);
    }
    // Both branches meet here, so a certificate just made again is parsed and checked like one
    // read from disk.
    Bio certificateBio(
        BIO_new_mem_buf(identity.mCertificatePem.data(), static_cast<int>(identity.mCertificatePem.size())),
        &BIO_free);
    Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
    // Two files can each parse and still not belong together, such as a certificate copied from
    // another installation.
    if (!certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        Fail(fmt::format("'{}' does not hold the certificate of '{}'", certificatePath.string(), keyPath.string()));
    }
    identity.mFingerprint = FingerprintOf(certificate.get());
    return identity;
}

} // namespace IPC::Networking::Security
