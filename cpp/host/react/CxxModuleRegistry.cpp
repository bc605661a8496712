/*
 * Stores and looks up module factories in one map; add and find reach the same static Registry and
 * hold its mutex while they use the map.
 */
#include "cpp/host/react/CxxModuleRegistry.hpp"

#include <map>
#include <mutex>

namespace facebook::react {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, CxxModuleFactory> factories;
};

// Built on first use, so that registrations from static initialisers work.
Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

void CxxModuleRegistry::add(std::string name, CxxModuleFactory factory) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factories.insert_or_assign(std::move(name), std::move(factory));
}

CxxModuleFactory CxxModuleRegistry::find(const std::string& name) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.factories.find(name);
    // Returned as a copy, so the caller can run the factory without the lock, and a later add
    // under the same name does not affect it.
    return found == registry.factories.end() ? CxxModuleFactory() : found->second;
}

} // namespace facebook::react
