#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace IPC::Networking::Security {

// This installation's long-term key pair and self-signed certificate, kept in a folder of its own. The folder
// is created owner-only when missing; the key file is written owner-only.
class Identity {
public:
    static constexpr const char* KeyFile = "identity.key";
    static constexpr const char* CertificateFile = "identity.crt";

    // Loads the identity kept in aFolder, or creates and stores one when there is none. Throws
    // std::runtime_error naming the file when what is there cannot be used (it is never replaced: a peer that
    // knows this machine would see another one).
    static Identity LoadOrCreate(const std::filesystem::path& aFolder);

    // SHA-256 of the DER public key of aCertificate, lowercase hex; empty when it has none.
    static std::string FingerprintOf(X509* aCertificate);
    // Six groups of five digits taken from a hex fingerprint, for two people to compare; empty for a text that
    // is not a fingerprint.
    static std::string CodeOf(std::string_view aFingerprint);

    const std::string& GetKeyPem() const { return mKeyPem; }
    const std::string& GetCertificatePem() const { return mCertificatePem; }
    const std::string& GetFingerprint() const { return mFingerprint; }
    std::string GetCode() const { return CodeOf(mFingerprint); }

private:
    std::string mKeyPem;
    std::string mCertificatePem;
    std::string mFingerprint;
};

} // namespace IPC::Networking::Security
