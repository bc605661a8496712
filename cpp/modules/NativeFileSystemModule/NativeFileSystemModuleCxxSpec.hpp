#pragma once

// Module glue of "ReactNativeFileSystemModule": the method table with its
// argument checks and conversions.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/CallFromJs.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace facebook::react {

// Base of the module class T, which implements every method below with the
// runtime as first parameter. The promise methods answer a promise when they
// succeed; a refusal is thrown before any promise exists.
template <typename T> class NativeFileSystemModuleCxxSpec : public TurboModule {
public:
    static constexpr std::string_view kModuleName = "ReactNativeFileSystemModule";

protected:
    explicit NativeFileSystemModuleCxxSpec(std::shared_ptr<CallInvoker> jsInvoker)
        : TurboModule(std::string(kModuleName), std::move(jsInvoker)) {
        methodMap_["exists"] = MethodMetadata{1, &bridging::hostMethod<T, &T::exists>};
        methodMap_["file_size"] = MethodMetadata{1, &bridging::hostMethod<T, &T::file_size>};
        methodMap_["GetImageSize"] = MethodMetadata{1, &bridging::hostMethod<T, &T::GetImageSize>};
        methodMap_["GetWindowsKnownFolderDownloads"] =
            MethodMetadata{0, &bridging::hostMethod<T, &T::GetWindowsKnownFolderDownloads>};
        methodMap_["GetWindowsAppLocalFolder"] =
            MethodMetadata{0, &bridging::hostMethod<T, &T::GetWindowsAppLocalFolder>};
        methodMap_["ShowInFileExplorer"] = MethodMetadata{1, &bridging::hostMethod<T, &T::ShowInFileExplorer>};
    }
};

} // namespace facebook::react
