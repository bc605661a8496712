/*
 * Holds each registered database as a map in memory and writes it whole to its file.
 * CreateDatabase has to come first for a name: it fills both maps and loads the file, and
 * operations on an unregistered name have no effect. Reads are answered from memory; a change goes
 * into the map, which is then encoded, written to a temporary file and renamed over the old one.
 * File errors are logged rather than thrown, so a caller of SetItem is not told of them.
 */
#include "cpp/shared/Storage.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "ipc/utilities/loggers/Logger.hpp"
#include "ostrel/Deserializer.hpp"
#include "ostrel/Serializer.hpp"
#include "ostrel/Size.hpp"
#include "ostrel/Stream.hpp"

namespace NQM {

namespace {

// The name is joined to the folder as one path component; anything that
// would name another file, or a file elsewhere, is refused.
bool IsPlainFileName(std::string_view aName) {
    return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string_view::npos &&
           aName.find('\0') == std::string_view::npos;
}

// Has to run right after the failed call, before another call can overwrite errno. In WriteFile
// the returned value is built before the destructor closes the file, so the first error is the one
// reported.
std::error_code LastError() {
    return {errno, std::generic_category()};
}

class Descriptor {
public:
    explicit Descriptor(int aDescriptor) : mDescriptor(aDescriptor) {}
    ~Descriptor() {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return mDescriptor; }

    // Reports the error that the destructor would drop. The member is cleared first, so the
    // destructor does not close the same number again, even when this close fails.
    std::error_code Close() {
        const int descriptor = mDescriptor;
        mDescriptor = -1;
        return ::close(descriptor) == 0 ? std::error_code() : LastError();
    }

private:
    int mDescriptor;
};

std::error_code WriteAll(int aDescriptor, std::span<const std::uint8_t> aBytes) {
    while (!aBytes.empty()) {
        const auto written = ::write(aDescriptor, aBytes.data(), aBytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        // A write may take only part of the bytes: if 4 of 10 went out, the next round writes the
        // remaining 6.
        aBytes = aBytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code WriteFile(const std::filesystem::path& aTemporary, int aDescriptor,
                          std::span<const std::uint8_t> aBytes, const std::filesystem::path& aPath) {
    Descriptor file(aDescriptor);
    if (auto error = WriteAll(file.Get(), aBytes)) {
        return error;
    }
    // On disk before the rename makes it the database: after a crash the
    // file is either the old one or the whole new one.
    if (::fsync(file.Get()) != 0) {
        return LastError();
    }
    // Closed before the rename, so that an error reported only at close still leaves the old file
    // in place.
    if (auto error = file.Close()) {
        return error;
    }
    if (::rename(aTemporary.c_str(), aPath.c_str()) != 0) {
        return LastError();
    }
    return {};
}

// Writes the bytes to a new file in the same folder and renames it over
// aPath, so that aPath holds either its old contents or all of the new ones.
std::error_code ReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aBytes) {
    // Shared by all Storage objects of the process, so two of them do not pick the same temporary
    // name.
    static std::atomic<unsigned> counter{0};
    const auto folder = aPath.parent_path();
    std::filesystem::path temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        temporary = folder / fmt::format(".parvel-{}-{}.tmp", ::getpid(), counter++);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, with the next counter value; after 101
        // taken names, or on any other error, it gives up.
        if (descriptor < 0 && (errno != EEXIST || attempt == 100)) {
            return LastError();
        }
    }
    if (auto error = WriteFile(temporary, descriptor, aBytes, aPath)) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself is durable once the folder is synced; the new
    // contents are complete whether or not that succeeds.
    const Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        ::fsync(directory.Get());
    }
    return {};
}

} // namespace

void Storage::CreateDatabase(const std::string& aFolder, const std::string& aName) {
    if (!IsPlainFileName(aName)) {
        throw std::invalid_argument(fmt::format("Database name {:?} is not a plain file name!", aName));
    }
    // System calls read a path only up to its first NUL: with "/data\0x" as the folder they would
    // see "/data" and miss the database name.
    if (aFolder.find('\0') != std::string::npos) {
        throw std::invalid_argument(fmt::format("Database folder {:?} holds a NUL character!", aFolder));
    }
    auto& database = mDatabases[aName];
    database.mPath = std::filesystem::path(aFolder) / aName;
    database.mLoaded = false;
    database.mWritten = false;
    // Registering a name again reads its file anew; if there is none, try_emplace has kept the
    // items already in memory.
    mItems.try_emplace(aName);
    LoadDatabase(aName);
}

void Storage::LoadDatabase(const std::string& aName) {
    if (!IsValid(aName)) {
        return;
    }
    auto& database = mDatabases.at(aName);
    if (database.mLoaded) {
        return;
    }
    std::ifstream file(database.mPath, std::ios::in | std::ios::binary);
    // Having no file is normal for a new database, so nothing is logged, and mLoaded stays false,
    // which lets a later call try again.
    if (!file) {
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(database.mPath, error);
    if (error) {
        IPC_LOG("Failed to read database '{}' because '{}'!", aName, error.message());
        return;
    }
    std::vector<std::uint8_t> bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // With a size of 100 and only 60 bytes read, the items in memory stay as they are rather than
    // being replaced by a partial set.
    if (static_cast<std::uintmax_t>(file.gcount()) != size) {
        IPC_LOG("Failed to read database '{}' because '{}'!", aName, "the file ended early");
        return;
    }
    mItems.at(aName) = Decode(bytes);
    database.mLoaded = true;
}

std::optional<std::string> Storage::GetItem(const std::string& aName, const std::string& aKey) const {
    if (!IsValid(aName)) {
        IPC_LOG("Database '{}' is not valid!", aName);
        return std::nullopt;
    }
    const auto& items = mItems.at(aName);
    const auto found = items.find(aKey);
    if (found == items.end()) {
        return std::nullopt;
    }
    return found->second;
}

void Storage::SetItem(const std::string& aName, const std::string& aKey, std::string aValue) {
    if (!IsValid(aName)) {
        IPC_LOG("Database '{}' is not valid!", aName);
        return;
    }
    // Memory keeps the new value even if the save fails; the next successful save writes it along
    // with the rest.
    mItems.at(aName).insert_or_assign(aKey, std::move(aValue));
    SaveDatabase(aName);
}

void Storage::RemoveItem(const std::string& aName, const std::string& aKey) {
    if (!IsValid(aName)) {
        IPC_LOG("Database '{}' is not valid!", aName);
        return;
    }
    mItems.at(aName).erase(aKey);
    SaveDatabase(aName);
}

void Storage::SaveDatabase(const std::string& aName) {
    if (!IsValid(aName)) {
        return;
    }
    auto& database = mDatabases.at(aName);
    // The old file is not deleted first: the rename replaces it, and a write
    // that fails must leave it as it was.
    database.mWritten = true;
    const auto bytes = Encode(mItems.at(aName));
    if (const auto error = ReplaceFile(database.mPath, bytes)) {
        IPC_LOG("Failed to write database '{}' because '{}'!", aName, error.message());
    }
}

// Removes the file only: the items stay in memory, and the next SetItem writes them all out again.
// A file that is already gone is no error.
void Storage::DeleteDatabase(const std::string& aName) const {
    if (!IsValid(aName)) {
        return;
    }
    std::error_code error;
    std::filesystem::remove(mDatabases.at(aName).mPath, error);
    if (error) {
        IPC_LOG("Failed to remove database '{}' because '{}'!", aName, error.message());
    }
}

void Storage::RemoveDatabase(const std::string& aName) {
    // Comes first, since it needs the path from the entry erased below.
    DeleteDatabase(aName);
    mItems.erase(aName);
    mDatabases.erase(aName);
}

std::vector<std::uint8_t> Storage::Encode(const Items& aItems) {
    ostrel::Stream stream;
    ostrel::Serializer serializer(&stream);
    serializer.Write(ostrel::Size(aItems.size()));
    for (const auto& [key, value] : aItems) {
        serializer.Write(std::string_view(key));
        serializer.Write(std::string_view(value));
    }
    return std::move(stream.GetOwned());
}

Storage::Items Storage::Decode(std::span<const std::uint8_t> aBytes) {
    ostrel::Stream stream;
    stream.Attach(aBytes);
    ostrel::Deserializer deserializer(&stream);
    ostrel::Size count;
    deserializer.Read(count);
    Items items;
    // A damaged count cannot make this run past the bytes that are there.
    for (std::size_t index = 0; index < count.GetValue() && !deserializer.AtEnd(); ++index) {
        std::string key;
        std::string value;
        deserializer.Read(key);
        deserializer.Read(value);
        // When a key occurs twice in the bytes, the later value wins.
        items.insert_or_assign(std::move(key), std::move(value));
    }
    return items;
}

// CreateDatabase fills both maps and RemoveDatabase empties both, so the at() calls made after
// this check do not throw.
bool Storage::IsValid(const std::string& aName) const {
    return mDatabases.contains(aName) && mItems.contains(aName);
}

} // namespace NQM
