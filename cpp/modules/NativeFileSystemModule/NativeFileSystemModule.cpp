#include "cpp/modules/NativeFileSystemModule/NativeFileSystemModule.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace facebook::react {

namespace {

// A JavaScript string may hold NUL, a file name cannot: passed on, the path
// would end at the NUL and name another file.
bool HasNul(const std::string& aPath) {
    return aPath.find('\0') != std::string::npos;
}

} // namespace

NativeFileSystemModule::NativeFileSystemModule(std::shared_ptr<CallInvoker> aJSInvoker)
    : NativeFileSystemModuleCxxSpec(aJSInvoker), mJSInvoker(std::move(aJSInvoker)) {}

NativeFileSystemModule::~NativeFileSystemModule() = default;

bool NativeFileSystemModule::exists(jsi::Runtime&, std::string aPath) {
    if (HasNul(aPath)) {
        return false;
    }
    // Missing paths give false; other failures of the status query throw.
    return std::filesystem::exists(std::filesystem::path(aPath));
}

std::string NativeFileSystemModule::file_size(jsi::Runtime&, std::string aPath) {
    if (HasNul(aPath)) {
        throw std::filesystem::filesystem_error("cannot get file size",
                                                std::make_error_code(std::errc::invalid_argument));
    }
    return fmt::format("{}", std::filesystem::file_size(std::filesystem::path(aPath)));
}

jsi::Value NativeFileSystemModule::GetImageSize(jsi::Runtime& aRuntime, std::string) {
    throw jsi::JSError(aRuntime, "Use Image.getSize(...) instead!");
}

jsi::Value NativeFileSystemModule::GetWindowsKnownFolderDownloads(jsi::Runtime& aRuntime) {
    throw jsi::JSError(aRuntime, "Get WINDOWS KnownFolderDownloads!");
}

jsi::Value NativeFileSystemModule::GetWindowsAppLocalFolder(jsi::Runtime& aRuntime) {
    throw jsi::JSError(aRuntime, "Get WINDOWS AppLocalFolder!");
}

void NativeFileSystemModule::ShowInFileExplorer(jsi::Runtime& aRuntime, std::string) {
    throw jsi::JSError(aRuntime, "Not implemented!");
}

} // namespace facebook::react
