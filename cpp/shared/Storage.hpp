#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace NQM {

// Small key-value databases, each held in memory and written whole to one
// file (named after the database, in the folder given at registration) after
// every change. Used from one thread only.
class Storage {
public:
    using Items = std::unordered_map<std::string, std::string>;

    // Registers the database and loads its file if there is one. The name
    // becomes a file name, so it must be one: a name that is empty, "." or
    // "..", or holds '/' or NUL, throws std::invalid_argument and registers
    // nothing.
    void CreateDatabase(const std::string& aFolder, const std::string& aName);
    void LoadDatabase(const std::string& aName);

    std::optional<std::string> GetItem(const std::string& aName, const std::string& aKey) const;
    void SetItem(const std::string& aName, const std::string& aKey, std::string aValue);
    void RemoveItem(const std::string& aName, const std::string& aKey);

    // Replaces the file by a complete new one, never leaving a partial file:
    // on failure the old file stays as it was and the failure is logged.
    void SaveDatabase(const std::string& aName);
    void DeleteDatabase(const std::string& aName) const;
    void RemoveDatabase(const std::string& aName);

    // The file format: the item count, then key and value of each item, all
    // in the byte streaming encoding.
    static std::vector<std::uint8_t> Encode(const Items& aItems);
    static Items Decode(std::span<const std::uint8_t> aBytes);

private:
    struct Database {
        std::filesystem::path mPath;
        bool mLoaded = false;
        bool mWritten = false;
    };

    bool IsValid(const std::string& aName) const;

    std::unordered_map<std::string, Database> mDatabases;
    std::unordered_map<std::string, Items> mItems;
};

} // namespace NQM
