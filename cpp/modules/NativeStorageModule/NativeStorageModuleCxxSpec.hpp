#pragma once

// Module glue of "ReactNativeStorageModule": the method table with its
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
// runtime as first parameter.
template <typename T> class NativeStorageModuleCxxSpec : public TurboModule {
public:
    static constexpr std::string_view kModuleName = "ReactNativeStorageModule";

protected:
    explicit NativeStorageModuleCxxSpec(std::shared_ptr<CallInvoker> jsInvoker)
        : TurboModule(std::string(kModuleName), std::move(jsInvoker)) {
        methodMap_["createDatabase"] = MethodMetadata{2, &bridging::hostMethod<T, &T::createDatabase>};
        methodMap_["removeDatabase"] = MethodMetadata{1, &bridging::hostMethod<T, &T::removeDatabase>};
        methodMap_["getItem"] = MethodMetadata{2, &bridging::hostMethod<T, &T::getItem>};
        methodMap_["setItem"] = MethodMetadata{3, &bridging::hostMethod<T, &T::setItem>};
        methodMap_["removeItem"] = MethodMetadata{2, &bridging::hostMethod<T, &T::removeItem>};
    }
};

} // namespace facebook::react
