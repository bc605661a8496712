/*
 * Declares the storage module whose methods the base class template exposes to JavaScript, each
 * taking the runtime first and then plain C++ values.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cpp/modules/NativeStorageModule/NativeStorageModuleCxxSpec.hpp"
#include "cpp/shared/Storage.hpp"

namespace facebook::react {

// "ReactNativeStorageModule": persistent key-value databases, one file each.
class NativeStorageModule : public NativeStorageModuleCxxSpec<NativeStorageModule> {
public:
    explicit NativeStorageModule(std::shared_ptr<CallInvoker> aJSInvoker);
    ~NativeStorageModule() override;

    void createDatabase(jsi::Runtime& aRuntime, std::string aFolder, std::string aName);
    void removeDatabase(jsi::Runtime& aRuntime, std::string aName);
    // The optional result lets a caller tell a missing value from a stored empty string.
    std::optional<std::string> getItem(jsi::Runtime& aRuntime, std::string aName, std::string aKey);
    void setItem(jsi::Runtime& aRuntime, std::string aName, std::string aKey, std::string aValue);
    void removeItem(jsi::Runtime& aRuntime, std::string aName, std::string aKey);

private:
    std::shared_ptr<CallInvoker> mJSInvoker;
    // Held by value, so the storage object lives exactly as long as the module.
    NQM::Storage mStorage;
};

} // namespace facebook::react
