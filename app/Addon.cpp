#include <mutex>

#include "app/OnLoad.hpp"
#include "cpp/host/node/HostContext.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace {

Napi::Object Initialize(Napi::Env aEnv, Napi::Object aExports) {
    // Every environment (the main thread, each worker) gets a host of its
    // own; the registrations are per process.
    static std::once_flag registered;
    std::call_once(registered, &NQM::OnLoad::load);
    NQM::Host::HostContext::Install(aEnv, aExports);
    return aExports;
}

} // namespace

NODE_API_MODULE(parvel, Initialize)
