/*
 * Keeps a map from key fingerprint to device in memory and mirrors it in one text file, which the
 * constructor reads back through Parse. Finding an address means scanning the devices' address
 * lists, so Unbind runs before an address is added, to keep it in one list at most. Remember,
 * MarkVerified and Forget edit a copy of the map and hand it to Save, which makes the copy current
 * only once the file is replaced.
 */
#include "ipc/networking/security/TrustStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <asio/ip/address_v4.hpp>
#include <fmt/format.h>

namespace IPC::Networking::Security {

namespace {

bool IsFingerprint(const std::string& aText) {
    // Lowercase only: the text is a map key compared byte for byte, so the same fingerprint in
    // capitals would otherwise count as a second device.
    return aText.size() == 64 && aText.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool IsAddress(const std::string& aText) {
    std::error_code error;
    asio::ip::make_address_v4(aText, error);
    return !error;
}

// The placeholder line's address of the aIndex-th device at no address (from 1): 0.0.0.1, 0.0.0.2, ...
std::string Placeholder(std::uint32_t aIndex) {
    return asio::ip::address_v4(aIndex & 0x00ffffffu).to_string();
}

} // namespace

TrustStore::TrustStore(std::filesystem::path aFolder) : mPath(std::move(aFolder) / FileName) {
    std::error_code error;
    if (!std::filesystem::exists(mPath, error)) {
        return;
    }
    std::ifstream stream(mPath, std::ios::binary);
    if (!stream) {
        throw std::runtime_error(fmt::format("cannot read '{}'", mPath.string()));
    }
    try {
        mDevices = Parse(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
    } catch (const std::runtime_error& aError) {
        // Parse knows only the line number, so the path is added here. Throwing out of the
        // constructor leaves no store that could overwrite the file.
        throw std::runtime_error(fmt::format("'{}': {}", mPath.string(), aError.what()));
    }
}

TrustStore::Devices TrustStore::Parse(const std::string& aText) {
    Devices devices;
    std::istringstream lines(aText);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank lines are skipped, so the number in the error is the one an editor
        // shows.
        ++number;
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string ip;
        std::string fingerprint;
        std::string state;
        std::string extra;
        fields >> ip >> fingerprint >> state;
        if (!IsAddress(ip) || !IsFingerprint(fingerprint) || (state != "verified" && state != "unverified") ||
            (fields >> extra)) {
            throw std::runtime_error(fmt::format("line {} is not 'ADDRESS FINGERPRINT verified|unverified'", number));
        }
        if (!IsPlaceholder(ip)) {
            Unbind(devices, ip);
        }
        auto& device = devices[fingerprint];
        // Lines of one device that disagree (written by hand, say) lose no verified mark.
        device.mVerified = device.mVerified || state == "verified";
        if (!IsPlaceholder(ip)) {
            device.mAddresses.push_back(ip);
        }
    }
    return devices;
}

std::string TrustStore::Format(const Devices& aDevices) {
    std::string text;
    std::uint32_t placeholders = 0;
    for (const auto& [fingerprint, device] : aDevices) {
        const auto state = device.mVerified ? "verified" : "unverified";
        for (const auto& ip : device.mAddresses) {
            text += fmt::format("{} {} {}\n", ip, fingerprint, state);
        }
        // Placeholders are numbered afresh at each write, in fingerprint order, so a device may
        // get another one next time; Parse keeps the device and drops the address.
        if (device.mAddresses.empty()) {
            text += fmt::format("{} {} {}\n", Placeholder(++placeholders), fingerprint, state);
        }
    }
    return text;
}

std::optional<std::string> TrustStore::DeviceAt(const Devices& aDevices, const std::string& aIp) {
    for (const auto& [fingerprint, device] : aDevices) {
        if (std::ranges::find(device.mAddresses, aIp) != device.mAddresses.end()) {
            return fingerprint;
        }
    }
    return std::nullopt;
}

bool TrustStore::IsPlaceholder(const std::string& aIp) {
    std::error_code error;
    const auto address = asio::ip::make_address_v4(aIp, error);
    return !error && (address.to_uint() >> 24) == 0;
}

void TrustStore::Unbind(Devices& aDevices, const std::string& aIp) {
    // The device that held the address stays known, with its verification, at its other addresses or none.
    if (const auto owner = DeviceAt(aDevices, aIp)) {
        std::erase(aDevices.at(*owner).mAddresses, aIp);
    }
}

std::optional<TrustStore::Entry> TrustStore::Find(const std::string& aIp) const {
    const auto fingerprint = DeviceAt(mDevices, aIp);
    if (!fingerprint) {
        return std::nullopt;
    }
    return Entry{*fingerprint, mDevices.at(*fingerprint).mVerified};
}

std::optional<TrustStore::Device> TrustStore::FindDevice(const std::string& aFingerprint) const {
    const auto found = mDevices.find(aFingerprint);
    if (found == mDevices.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TrustStore::Remember(const std::string& aIp, const std::string& aFingerprint) {
    auto devices = mDevices;
    // Must come before the insert: if the device already holds aIp, this takes it out of its old
    // place, so that it moves to the front instead of being listed twice.
    Unbind(devices, aIp);
    auto& addresses = devices[aFingerprint].mAddresses;
    addresses.insert(addresses.begin(), aIp);
    if (addresses.size() > MaxAddresses) {
        addresses.resize(MaxAddresses);
    }
    Save(devices);
}

bool TrustStore::MarkVerified(const std::string& aIp) {
    const auto fingerprint = DeviceAt(mDevices, aIp);
    if (!fingerprint) {
        return false;
    }
    auto devices = mDevices;
    devices.at(*fingerprint).mVerified = true;
    Save(devices);
    return true;
}

bool TrustStore::Forget(const std::string& aIp) {
    const auto fingerprint = DeviceAt(mDevices, aIp);
    if (!fingerprint) {
        return false;
    }
    auto devices = mDevices;
    devices.erase(*fingerprint);
    Save(devices);
    return true;
}

// Writes a sibling file and renames it over the old one, so a reader finds either the old text or
// the new, never a part.
void TrustStore::Save(const Devices& aDevices) {
    const auto text = Format(aDevices);
    const auto temporary = mPath.string() + ".new";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = file >= 0;
    // A short write goes on from where it stopped. Empty text, as after forgetting the last
    // device, skips the loop and still replaces the file.
    for (std::size_t done = 0; written && done < text.size();) {
        const auto count = ::write(file, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // The data must be on disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    written = written && ::fsync(file) == 0;
    if (file >= 0) {
        ::close(file);
    }
    if (!written || ::rename(temporary.c_str(), mPath.c_str()) != 0) {
        const auto why = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw std::runtime_error(fmt::format("cannot write '{}': {}", mPath.string(), why));
    }
    mDevices = aDevices;
}

} // namespace IPC::Networking::Security
