#pragma once

#include <string>
#include <variant>

namespace IPC::Utilities::Reporters {

// What is being reported: where it was caught (empty for a guarded thread,
// "SignalHandler" for a signal) and either a message or a code.
struct CrashRecord {
    std::string mFrom;
    std::variant<std::string, unsigned> mWhat;
};

} // namespace IPC::Utilities::Reporters
