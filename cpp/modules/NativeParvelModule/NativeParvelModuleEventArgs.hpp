#pragma once

// The payload records of the events of "ReactNativeParvelModule": one member
// per property of the event object, in property order. The member types are
// the records that the engine reports.

namespace facebook::react {

template <typename P0, typename P1> struct NativeParvelModuleSendTextEventArgs {
    P0 peer;
    P1 text;
};

template <typename P0, typename P1> struct NativeParvelModuleSendFileInfoEventArgs {
    P0 peer;
    P1 fileInfo;
};

template <typename P0, typename P1> struct NativeParvelModuleSendProgressFileEventArgs {
    P0 peer;
    P1 progress;
};

template <typename P0, typename P1> struct NativeParvelModuleReceiveTextEventArgs {
    P0 peer;
    P1 text;
};

template <typename P0, typename P1> struct NativeParvelModuleReceiveFileInfoEventArgs {
    P0 peer;
    P1 fileInfo;
};

template <typename P0, typename P1> struct NativeParvelModuleReceiveProgressFileEventArgs {
    P0 peer;
    P1 progress;
};

template <typename P0, typename P1> struct NativeParvelModuleChangeMessageStatusEventArgs {
    P0 peer;
    P1 status;
};

template <typename P0> struct NativeParvelModulePeerAddEventArgs { P0 peer; };

template <typename P0> struct NativeParvelModulePeerUpdateEventArgs { P0 peer; };

template <typename P0> struct NativeParvelModuleErrorEventArgs { P0 error; };

template <typename P0, typename P1> struct NativeParvelModulePeerIdentityChangedEventArgs {
    P0 known;
    P1 seenFingerprint;
};

template <typename P0, typename P1> struct NativeParvelModuleTransferEndEventArgs {
    P0 peer;
    P1 end;
};

} // namespace facebook::react
