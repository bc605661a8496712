#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/parvel-peer/JsonRecords.hpp"

namespace Tools::Peer {

// One line of input, taken apart: {"id": anything (optional, echoed), "command": name, then the arguments}.
struct CommandLine {
    // Arrays and objects nested deeper than this are refused before the line is parsed.
    static constexpr std::size_t MaxDepth = 64;

    // Null when the line gave none.
    Json mId;
    std::string mName;
    // The whole object, arguments and all.
    Json mObject;
    // Why the line is not a command; empty when it is one.
    std::string mError;

    // Never throws: a line that is not a JSON object with a string "command" comes back with mError set
    // (and the id, if one could be read).
    static CommandLine Parse(std::string_view aLine);

    // {"id" if given, "command" if known, "at", "ok": true, "result"}.
    Json Result(const Json& aResult) const;
    // {"id" if given, "command" if known, "at", "ok": false, "error"}.
    Json Error(const std::string& aError) const;
};

} // namespace Tools::Peer
