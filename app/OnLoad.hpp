#pragma once

namespace NQM {

// Makes the native modules known to the host before any JavaScript runs.
class OnLoad {
public:
    OnLoad() = delete;

    static void load();
};

} // namespace NQM
