/*
 * Passes each JavaScript storage call straight to the NQM::Storage member and returns its answer.
 * A folder is given only when a database is created; after that the database is addressed by its
 * name alone. The runtime parameter is unnamed because none of these methods touches JavaScript
 * values directly.
 */
#include "cpp/modules/NativeStorageModule/NativeStorageModule.hpp"

namespace facebook::react {

// The base class is initialised before the members, so it receives a copy of the pointer first and
// the move into mJSInvoker comes last. Moving in the base initialiser would leave the member
// empty.
NativeStorageModule::NativeStorageModule(std::shared_ptr<CallInvoker> aJSInvoker)
    : NativeStorageModuleCxxSpec(aJSInvoker), mJSInvoker(std::move(aJSInvoker)) {}

NativeStorageModule::~NativeStorageModule() = default;

void NativeStorageModule::createDatabase(jsi::Runtime&, std::string aFolder, std::string aName) {
    mStorage.CreateDatabase(aFolder, aName);
}

void NativeStorageModule::removeDatabase(jsi::Runtime&, std::string aName) {
    mStorage.RemoveDatabase(aName);
}

std::optional<std::string> NativeStorageModule::getItem(jsi::Runtime&, std::string aName, std::string aKey) {
    return mStorage.GetItem(aName, aKey);
}

void NativeStorageModule::setItem(jsi::Runtime&, std::string aName, std::string aKey, std::string aValue) {
    mStorage.SetItem(aName, aKey, std::move(aValue));
}

void NativeStorageModule::removeItem(jsi::Runtime&, std::string aName, std::string aKey) {
    mStorage.RemoveItem(aName, aKey);
}

} // namespace facebook::react
