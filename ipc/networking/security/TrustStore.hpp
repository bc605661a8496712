#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace IPC::Networking::Security {

// The devices this machine has spoken TLS with, by the fingerprint of their key: whether the user verified each,
// and the addresses it has proven its key at (the latest first). An address belongs to one device at a time; a
// device whose every address another key has taken since is still known, at no address, until it proves itself
// somewhere again.
// Kept in one owner-only file, one address a line ("ADDRESS FINGERPRINT verified|unverified"; a device with
// several addresses has several lines, all with its state), replaced whole on every change. A device at no
// address has one line with a placeholder address of its own in 0.0.0.0/8 (0.0.0.1, 0.0.0.2, ...), which no peer
// speaks from: earlier versions, which read only such lines and drop a device without one, read it as a device
// at an address nobody will ever answer at, verified mark and all. Files of earlier versions are the same lines,
// one per address, and read as they are. Not thread-safe: its owner serialises the calls.
class TrustStore {
public:
    static constexpr const char* FileName = "known-peers";
    // Addresses kept per device; the oldest goes first.
    static constexpr std::size_t MaxAddresses = 16;

    // What is known for one address: the device there.
    struct Entry {
        std::string mFingerprint;
        bool mVerified = false;
    };

    struct Device {
        bool mVerified = false;
        // The latest first.
        std::vector<std::string> mAddresses;
    };
    using Devices = std::map<std::string, Device>;

    // Reads aFolder's file; none there is an empty store. Throws std::runtime_error naming the file and line
    // when the file cannot be read (nothing in it is dropped or overwritten then).
    explicit TrustStore(std::filesystem::path aFolder);

    // The device known at aIp.
    std::optional<Entry> Find(const std::string& aIp) const;
    // The device with aFingerprint.
    std::optional<Device> FindDevice(const std::string& aFingerprint) const;
    // Each of these writes the file; a failed write throws std::runtime_error and leaves the store unchanged.
    // Remember: aIp is now the latest address of the device with aFingerprint (a new device is not verified; a
    // known one keeps its state) and no other device's (one that held it stays known, at its other addresses or
    // none).
    void Remember(const std::string& aIp, const std::string& aFingerprint);
    // The device known at aIp, at every address of it; false when the address is not known.
    bool MarkVerified(const std::string& aIp);
    // Forgets the key of the device known at aIp, with all its addresses; false when the address is not known.
    bool Forget(const std::string& aIp);

    // Whether aIp is a placeholder of the file for a device at no address (see above).
    static bool IsPlaceholder(const std::string& aIp);

    // The text of a store's file, and back; Parse throws std::runtime_error for a line that is not an entry. A
    // device is verified when any of its lines says so; an address on several lines belongs to the last one (a
    // device left with none is kept, at no address).
    static std::string Format(const Devices& aDevices);
    static Devices Parse(const std::string& aText);

private:
    void Save(const Devices& aDevices);
    // The fingerprint of the device that has aIp among its addresses.
    static std::optional<std::string> DeviceAt(const Devices& aDevices, const std::string& aIp);
    static void Unbind(Devices& aDevices, const std::string& aIp);

    std::filesystem::path mPath;
    Devices mDevices;
};

} // namespace IPC::Networking::Security
