#pragma once

#include <memory>
#include <string>

#include "cpp/modules/NativeFileSystemModule/NativeFileSystemModuleCxxSpec.hpp"

namespace facebook::react {

// "ReactNativeFileSystemModule": two file queries; everything else refuses on
// this platform with a text that says what to use instead.
class NativeFileSystemModule : public NativeFileSystemModuleCxxSpec<NativeFileSystemModule> {
public:
    explicit NativeFileSystemModule(std::shared_ptr<CallInvoker> aJSInvoker);
    ~NativeFileSystemModule() override;

    bool exists(jsi::Runtime& aRuntime, std::string aPath);
    std::string file_size(jsi::Runtime& aRuntime, std::string aPath);
    jsi::Value GetImageSize(jsi::Runtime& aRuntime, std::string aPath);
    jsi::Value GetWindowsKnownFolderDownloads(jsi::Runtime& aRuntime);
    jsi::Value GetWindowsAppLocalFolder(jsi::Runtime& aRuntime);
    void ShowInFileExplorer(jsi::Runtime& aRuntime, std::string aPath);

private:
    std::shared_ptr<CallInvoker> mJSInvoker;
};

} // namespace facebook::react
