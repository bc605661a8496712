#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "ipc/networking/security/Identity.hpp"
#include "ipc/networking/security/TrustStore.hpp"
#include "support/TempFolder.hpp"

namespace {

using IPC::Networking::Security::Identity;
using IPC::Networking::Security::TrustStore;
namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& aPath) {
    struct stat status {};
    ::stat(aPath.c_str(), &status);
    return status.st_mode & 0777;
}

std::string Read(const fs::path& aPath) {
    std::ifstream stream(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

const std::string SomeKey(64, 'a');
const std::string OtherKey(64, 'b');

TEST(IdentityTest, IsCreatedOwnerOnlyOnceAndLoadedAfterwards) {
    Support::TempFolder temp;
    const auto folder = temp.GetPath() / "config";
    const auto first = Identity::LoadOrCreate(folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / Identity::KeyFile), 0600u);
    EXPECT_TRUE(std::regex_match(first.GetFingerprint(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(first.GetCode(), std::regex("[0-9]{5}( [0-9]{5}){5}")));

    EXPECT_EQ(Identity::LoadOrCreate(folder).GetFingerprint(), first.GetFingerprint());
    // The key is the identity: a lost certificate is made again for the same key.
    fs::remove(folder / Identity::CertificateFile);
    EXPECT_EQ(Identity::LoadOrCreate(folder).GetFingerprint(), first.GetFingerprint());
    // Another installation has another key.
    EXPECT_NE(Identity::LoadOrCreate(temp.GetPath() / "other").GetFingerprint(), first.GetFingerprint());
}

// The fingerprint is the SHA-256 of the key's DER SubjectPublicKeyInfo, whichever way it is computed: trust
// stores hold fingerprints made by encoding the key anew, and must keep matching.
TEST(IdentityTest, FingerprintIsTheHashOfTheEncodedPublicKey) {
    Support::TempFolder temp;
    const auto identity = Identity::LoadOrCreate(temp.GetPath() / "config");
    const auto pem = identity.GetCertificatePem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
    ASSERT_GT(length, 0);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    std::string expected;
    for (const auto byte : digest) {
        constexpr char Hex[] = "0123456789abcdef";
        expected += Hex[byte >> 4];
        expected += Hex[byte & 15];
    }
    EXPECT_EQ(Identity::FingerprintOf(certificate), expected);
    EXPECT_EQ(identity.GetFingerprint(), expected);
    X509_free(certificate);
}

TEST(IdentityTest, AKeyThatCannotBeUsedIsReportedAndKept) {
    Support::TempFolder temp;
    const auto folder = temp.GetPath() / "config";
    Identity::LoadOrCreate(folder);
    const auto otherFolder = temp.GetPath() / "other";
    Identity::LoadOrCreate(otherFolder);

    struct Case {
        const char* mName;
        fs::path mFile;
        std::string mContent;
    };
    const auto key = Read(folder / Identity::KeyFile);
    const auto certificate = Read(folder / Identity::CertificateFile);
    for (const auto& damage : {Case{"garbage key", folder / Identity::KeyFile, "not a key"},
                               Case{"someone else's certificate", folder / Identity::CertificateFile,
                                    Read(otherFolder / Identity::CertificateFile)}}) {
        SCOPED_TRACE(damage.mName);
        std::ofstream(damage.mFile, std::ios::binary | std::ios::trunc) << damage.mContent;
        EXPECT_THROW(Identity::LoadOrCreate(folder), std::runtime_error);
        EXPECT_EQ(Read(damage.mFile), damage.mContent);
        std::ofstream(folder / Identity::KeyFile, std::ios::binary | std::ios::trunc) << key;
        std::ofstream(folder / Identity::CertificateFile, std::ios::binary | std::ios::trunc) << certificate;
    }
}

TEST(IdentityTest, CodeIsSixGroupsOfTheFingerprintOnly) {
    EXPECT_EQ(Identity::CodeOf(std::string(64, '0')), "00000 00000 00000 00000 00000 00000");
    // ffffffff = 4294967295: the last five digits.
    EXPECT_EQ(Identity::CodeOf(std::string(64, 'f')), "67295 67295 67295 67295 67295 67295");
    for (const auto* text : {"", "abc", "ABCDEF0000000000000000000000000000000000000000000000000000000000"}) {
        EXPECT_EQ(Identity::CodeOf(text), "") << text;
    }
}

TEST(TrustStoreTest, RemembersVerifiesAndForgetsAcrossRestarts) {
    Support::TempFolder temp;
    {
        TrustStore store(temp.GetPath());
        EXPECT_FALSE(store.Find("10.0.0.2"));
        store.Remember("10.0.0.2", SomeKey);
        store.Remember("10.0.0.3", OtherKey);
        EXPECT_TRUE(store.MarkVerified("10.0.0.2"));
        EXPECT_FALSE(store.MarkVerified("10.0.0.9"));
        EXPECT_TRUE(store.Forget("10.0.0.3"));
        EXPECT_FALSE(store.Forget("10.0.0.3"));
    }
    EXPECT_EQ(ModeOf(temp.GetPath() / TrustStore::FileName), 0600u);
    TrustStore again(temp.GetPath());
    const auto entry = again.Find("10.0.0.2");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mFingerprint, SomeKey);
    EXPECT_TRUE(entry->mVerified);
    EXPECT_FALSE(again.Find("10.0.0.3"));
}

TEST(TrustStoreTest, AFileThatDoesNotParseIsRefusedAndLeftAsItIs) {
    for (const auto& line : {"10.0.0.2 " + SomeKey, "10.0.0.2 " + SomeKey + " trusted", "host " + SomeKey + " verified",
                             "10.0.0.2 " + SomeKey.substr(1) + " verified",
                             "10.0.0.2 " + SomeKey + " verified extra"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(TrustStore::Parse(line + "\n"), std::runtime_error);
        Support::TempFolder temp;
        std::ofstream(temp.GetPath() / TrustStore::FileName) << line << "\n";
        EXPECT_THROW(TrustStore{temp.GetPath()}, std::runtime_error);
        EXPECT_EQ(Read(temp.GetPath() / TrustStore::FileName), line + "\n");
    }
    const auto parsed =
        TrustStore::Parse("10.0.0.2 " + SomeKey + " verified\n\n10.0.0.3 " + OtherKey + " unverified\n");
    EXPECT_EQ(TrustStore::Format(parsed), "10.0.0.2 " + SomeKey + " verified\n10.0.0.3 " + OtherKey + " unverified\n");
}

// A file as earlier versions wrote it, one address a line: the same key seen at two addresses (once verified,
// once not), a verified key and an unverified one. Every verified mark survives the reading and the next write.
TEST(TrustStoreTest, AFileOfEarlierVersionsIsReadByDeviceWithEveryVerifiedMark) {
    const std::string ThirdKey(64, 'c');
    const auto earlier = "10.0.0.2 " + SomeKey + " unverified\n10.0.0.7 " + SomeKey + " verified\n10.0.0.3 " +
                         OtherKey + " verified\n10.0.0.4 " + ThirdKey + " unverified\n";
    Support::TempFolder temp;
    std::ofstream(temp.GetPath() / TrustStore::FileName) << earlier;
    {
        TrustStore store(temp.GetPath());
        for (const auto& [ip, key, verified] : {std::tuple{"10.0.0.2", SomeKey, true},
                                                {"10.0.0.7", SomeKey, true},
                                                {"10.0.0.3", OtherKey, true},
                                                {"10.0.0.4", ThirdKey, false}}) {
            SCOPED_TRACE(ip);
            const auto entry = store.Find(ip);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->mFingerprint, key);
            EXPECT_EQ(entry->mVerified, verified);
        }
        EXPECT_EQ(store.FindDevice(SomeKey)->mAddresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.7"}));
        // Any change writes the whole store again, in lines an earlier version reads too.
        store.Remember("10.0.0.9", ThirdKey);
    }
    EXPECT_EQ(Read(temp.GetPath() / TrustStore::FileName),
              "10.0.0.2 " + SomeKey + " verified\n10.0.0.7 " + SomeKey + " verified\n10.0.0.3 " + OtherKey +
                  " verified\n10.0.0.9 " + ThirdKey + " unverified\n10.0.0.4 " + ThirdKey + " unverified\n");
}

// A known key at a new address is the same device: verified stays verified, and its addresses grow, the latest
// first. An address belongs to one device: the device remembered there last holds it. Forgetting a device's key
// forgets it at every address.
TEST(TrustStoreTest, AKnownKeyAtANewAddressIsTheSameDevice) {
    Support::TempFolder temp;
    TrustStore store(temp.GetPath());
    store.Remember("10.0.0.2", SomeKey);
    ASSERT_TRUE(store.MarkVerified("10.0.0.2"));
    store.Remember("10.0.0.5", SomeKey);
    const auto moved = store.Find("10.0.0.5");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->mFingerprint, SomeKey);
    EXPECT_TRUE(moved->mVerified);
    EXPECT_EQ(store.FindDevice(SomeKey)->mAddresses, (std::vector<std::string>{"10.0.0.5", "10.0.0.2"}));

    store.Remember("10.0.0.2", OtherKey);
    EXPECT_EQ(store.Find("10.0.0.2")->mFingerprint, OtherKey);
    EXPECT_FALSE(store.Find("10.0.0.2")->mVerified);
    EXPECT_EQ(store.FindDevice(SomeKey)->mAddresses, std::vector<std::string>{"10.0.0.5"});

    EXPECT_TRUE(store.Forget("10.0.0.5"));
    EXPECT_FALSE(store.FindDevice(SomeKey));
    EXPECT_TRUE(store.Find("10.0.0.2"));
    EXPECT_FALSE(TrustStore(temp.GetPath()).FindDevice(SomeKey));
}

// What an earlier version accepts of a file: every line "ADDRESS FINGERPRINT verified|unverified", and a device
// kept only while some line gives it an address no later line takes.
void ExpectReadableByEarlierVersions(const std::string& aText, const TrustStore::Devices& aDevices) {
    const std::regex line("([0-9]{1,3}(\\.[0-9]{1,3}){3}) ([0-9a-f]{64}) (verified|unverified)");
    std::map<std::string, std::string> owner;
    std::map<std::string, bool> verified;
    std::istringstream lines(aText);
    for (std::string each; std::getline(lines, each);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(each, match, line)) << each;
        owner[match[1]] = match[3];
        verified[match[3]] = verified[match[3]] || match[4] == "verified";
    }
    for (const auto& [fingerprint, device] : aDevices) {
        SCOPED_TRACE(fingerprint);
        EXPECT_TRUE(std::ranges::any_of(owner, [&](const auto& aEntry) { return aEntry.second == fingerprint; }));
        EXPECT_EQ(verified[fingerprint], device.mVerified);
    }
}

// Another key at a device's only address takes the address; the device stays known with its verification, at no
// address, across a restart, until its key proves itself somewhere again. The file stays one an earlier version
// reads with every device and verified mark.
TEST(TrustStoreTest, ADeviceWhoseAddressAnotherKeyTookStaysKnownWithItsVerification) {
    const std::string ThirdKey(64, 'c');
    Support::TempFolder temp;
    {
        TrustStore store(temp.GetPath());
        store.Remember("10.0.0.2", SomeKey);
        store.Remember("10.0.0.3", OtherKey);
        ASSERT_TRUE(store.MarkVerified("10.0.0.2"));
        ASSERT_TRUE(store.MarkVerified("10.0.0.3"));
        // Swapped addresses, one side seen so far; a third, new device where the other was.
        store.Remember("10.0.0.2", OtherKey);
        store.Remember("10.0.0.3", ThirdKey);
    }
    const auto text = Read(temp.GetPath() / TrustStore::FileName);
    EXPECT_EQ(text, "0.0.0.1 " + SomeKey + " verified\n10.0.0.2 " + OtherKey + " verified\n10.0.0.3 " + ThirdKey +
                        " unverified\n");
    TrustStore store(temp.GetPath());
    ExpectReadableByEarlierVersions(text, TrustStore::Parse(text));
    ASSERT_TRUE(store.FindDevice(SomeKey));
    EXPECT_TRUE(store.FindDevice(SomeKey)->mVerified);
    EXPECT_TRUE(store.FindDevice(SomeKey)->mAddresses.empty());
    EXPECT_FALSE(store.Find("0.0.0.1"));
    EXPECT_EQ(store.Find("10.0.0.2")->mFingerprint, OtherKey);
    EXPECT_FALSE(store.Find("10.0.0.3")->mVerified);

    store.Remember("10.0.0.3", SomeKey);
    EXPECT_TRUE(store.Find("10.0.0.3")->mVerified);
    EXPECT_EQ(store.FindDevice(ThirdKey)->mAddresses, std::vector<std::string>{});
    ExpectReadableByEarlierVersions(Read(temp.GetPath() / TrustStore::FileName),
                                    TrustStore::Parse(Read(temp.GetPath() / TrustStore::FileName)));
}

// Files in the new form as this version writes them, and as an earlier version writes them back after reading
// one (a placeholder kept beside an address the device came back at): placeholders are no addresses.
TEST(TrustStoreTest, PlaceholdersOfDevicesAtNoAddressAreReadAsNone) {
    const auto written = "0.0.0.1 " + SomeKey + " verified\n0.0.0.2 " + OtherKey + " unverified\n";
    const auto rewritten = "10.0.0.9 " + SomeKey + " verified\n0.0.0.1 " + SomeKey + " verified\n";
    for (const auto& [text, addresses] : {std::pair{written, std::vector<std::string>{}},
                                          std::pair{rewritten, std::vector<std::string>{"10.0.0.9"}}}) {
        SCOPED_TRACE(text);
        const auto devices = TrustStore::Parse(text);
        ASSERT_TRUE(devices.contains(SomeKey));
        EXPECT_TRUE(devices.at(SomeKey).mVerified);
        EXPECT_EQ(devices.at(SomeKey).mAddresses, addresses);
        ExpectReadableByEarlierVersions(TrustStore::Format(devices), devices);
    }
    EXPECT_EQ(TrustStore::Format(TrustStore::Parse(written)), written);
}

} // namespace
