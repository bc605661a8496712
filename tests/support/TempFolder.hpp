#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace Support {

// A fresh folder in the temporary directory, removed with everything in it at the end of its scope.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        mPath = std::filesystem::temp_directory_path() / fmt::format("parvel-test-{:08x}{:08x}", random(), random());
        std::filesystem::create_directories(mPath);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& GetPath() const { return mPath; }

    // A file of aSize bytes named aName in the folder.
    std::filesystem::path MakeFile(const std::string& aName, std::size_t aSize) const {
        const auto path = mPath / aName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(aSize, 'x');
        return path;
    }

private:
    std::filesystem::path mPath;
};

} // namespace Support
