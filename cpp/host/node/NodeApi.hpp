#pragma once

// Node-API and its C++ wrapper, with the settings every host source shares.
#include <napi.h>

namespace NQM::Host {

// A failed Node-API call becomes the host's exception: the pending JavaScript
// exception if there is one, else an Error describing the failure.
inline void ThrowIfFailed(napi_env aEnv, napi_status aStatus) {
    if (aStatus != napi_ok) {
        throw Napi::Error::New(aEnv);
    }
}

} // namespace NQM::Host
