#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace IPC::Networking::Security {

// The fingerprints of the peers this machine has spoken TLS with, by address, and whether the user verified
// each. Kept in one owner-only file, one peer a line ("ADDRESS FINGERPRINT verified|unverified"), replaced
// whole on every change. Not thread-safe: its owner serialises the calls.
class TrustStore {
public:
    static constexpr const char* FileName = "known-peers";

    struct Entry {
        std::string mFingerprint;
        bool mVerified = false;
    };

    // Reads aFolder's file; none there is an empty store. Throws std::runtime_error naming the file and line
    // when the file cannot be read (nothing in it is dropped or overwritten then).
    explicit TrustStore(std::filesystem::path aFolder);

    std::optional<Entry> Find(const std::string& aIp) const;
    // Each of these writes the file; a failed write throws std::runtime_error and leaves the store unchanged.
    void Remember(const std::string& aIp, const std::string& aFingerprint);
    // False when the address is not known.
    bool MarkVerified(const std::string& aIp);
    bool Forget(const std::string& aIp);

    // The text of a store's file, and back; Parse throws std::runtime_error for a line that is not an entry.
    static std::string Format(const std::map<std::string, Entry>& aEntries);
    static std::map<std::string, Entry> Parse(const std::string& aText);

private:
    void Save(const std::map<std::string, Entry>& aEntries);

    std::filesystem::path mPath;
    std::map<std::string, Entry> mEntries;
};

} // namespace IPC::Networking::Security
