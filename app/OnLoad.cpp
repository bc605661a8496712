/*
 * Registers four native modules with React's process-wide module map, each under the name its own
 * class declares. What the map gets is a factory rather than an instance, so a module is built
 * only when the factory is called with a CallInvoker.
 */
#include "app/OnLoad.hpp"

#include <memory>

#include "cpp/host/react/CxxModuleRegistry.hpp"
#include "cpp/modules/NativeFileSystemModule/NativeFileSystemModule.hpp"
#include "cpp/modules/NativeParvelModule/NativeParvelModule.hpp"
#include "cpp/modules/NativeStorageModule/NativeStorageModule.hpp"
#include "cpp/modules/NativeUtilityModule/NativeUtilityModule.hpp"

namespace NQM {

namespace {

template <typename Module> void Register() {
    facebook::react::registerCxxModuleToGlobalModuleMap(std::string(Module::kModuleName),
                                                        [](std::shared_ptr<facebook::react::CallInvoker> aJSInvoker) {
                                                            // The invoker arrives by value and is moved on, so
                                                            // the module takes over this reference without
                                                            // another count.
                                                            return std::make_shared<Module>(std::move(aJSInvoker));
                                                        });
}

} // namespace

void OnLoad::load() {
    Register<facebook::react::NativeFileSystemModule>();
    Register<facebook::react::NativeStorageModule>();
    Register<facebook::react::NativeParvelModule>();
    Register<facebook::react::NativeUtilityModule>();
}

} // namespace NQM
