#include "ipc/networking/security/TrustStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    return aText.size() == 64 && aText.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool IsAddress(const std::string& aText) {
    std::error_code error;
    asio::ip::make_address_v4(aText, error);
    return !error;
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
        mEntries = Parse(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
    } catch (const std::runtime_error& aError) {
        throw std::runtime_error(fmt::format("'{}': {}", mPath.string(), aError.what()));
    }
}

std::map<std::string, TrustStore::Entry> TrustStore::Parse(const std::string& aText) {
    std::map<std::string, Entry> entries;
    std::istringstream lines(aText);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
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
        entries[ip] = Entry{fingerprint, state == "verified"};
    }
    return entries;
}

std::string TrustStore::Format(const std::map<std::string, Entry>& aEntries) {
    std::string text;
    for (const auto& [ip, entry] : aEntries) {
        text += fmt::format("{} {} {}\n", ip, entry.mFingerprint, entry.mVerified ? "verified" : "unverified");
    }
    return text;
}

std::optional<TrustStore::Entry> TrustStore::Find(const std::string& aIp) const {
    const auto found = mEntries.find(aIp);
    if (found == mEntries.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TrustStore::Remember(const std::string& aIp, const std::string& aFingerprint) {
    auto entries = mEntries;
    entries[aIp] = Entry{aFingerprint, false};
    Save(entries);
}

bool TrustStore::MarkVerified(const std::string& aIp) {
    auto entries = mEntries;
    const auto found = entries.find(aIp);
    if (found == entries.end()) {
        return false;
    }
    found->second.mVerified = true;
    Save(entries);
    return true;
}

bool TrustStore::Forget(const std::string& aIp) {
    auto entries = mEntries;
    if (entries.erase(aIp) == 0) {
        return false;
    }
    Save(entries);
    return true;
}

void TrustStore::Save(const std::map<std::string, Entry>& aEntries) {
    const auto text = Format(aEntries);
    const auto temporary = mPath.string() + ".new";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = file >= 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const auto count = ::write(file, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    written = written && ::fsync(file) == 0;
    if (file >= 0) {
        ::close(file);
    }
    if (!written || ::rename(temporary.c_str(), mPath.c_str()) != 0) {
        const auto why = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw std::runtime_error(fmt::format("cannot write '{}': {}", mPath.string(), why));
    }
    mEntries = aEntries;
}

} // namespace IPC::Networking::Security
