/*
 * Takes a line of input apart into a command and builds the lines that answer it. Parse refuses
 * deep nesting first, then bad syntax, then a value that is not an object, and leaves at the first
 * of these with the reason in mError. Result and Error both start from Head, so either answer
 * opens with the same id, command name and time.
 */
#include "tools/parvel-peer/CommandLine.hpp"

#include <fmt/format.h>

#include "tools/parvel-peer/LineWriter.hpp"

namespace Tools::Peer {

namespace {

// Whether the arrays and objects of aLine nest deeper than aLimit, counted without parsing: copying, printing
// and freeing a parsed value recurse once per level, and a line of a million brackets would overflow the stack.
bool NestsDeeperThan(std::string_view aLine, std::size_t aLimit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : aLine) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (character == '\\') {
                escaped = true;
            } else if (character == '"') {
                inString = false;
            }
            continue;
        }
        if (character == '"') {
            inString = true;
        } else if (character == '[' || character == '{') {
            if (++depth > aLimit) {
                return true;
            }
        } else if ((character == ']' || character == '}') && depth > 0) {
            // The line is not validated yet, so a closing bracket may come without an opening one;
            // at depth 0 it is ignored, or the unsigned count would wrap.
            --depth;
        }
    }
    return false;
}

} // namespace

CommandLine CommandLine::Parse(std::string_view aLine) {
    CommandLine command;
    if (NestsDeeperThan(aLine, MaxDepth)) {
        command.mError = fmt::format("the line nests deeper than {} levels", MaxDepth);
        return command;
    }
    // The last argument turns exceptions off: bad syntax gives a discarded value, which the next
    // check replaces with null.
    command.mObject = Json::parse(aLine.begin(), aLine.end(), nullptr, false);
    if (command.mObject.is_discarded()) {
        command.mObject = nullptr;
        command.mError = "the line is not valid JSON";
        return command;
    }
    if (!command.mObject.is_object()) {
        command.mError = "the line must be a JSON object";
        return command;
    }
    // Read before "command" is checked, so that the error for a missing or wrong command still
    // carries the id.
    if (const auto id = command.mObject.find("id"); id != command.mObject.end()) {
        command.mId = *id;
    }
    const auto name = command.mObject.find("command");
    if (name == command.mObject.end()) {
        command.mError = "missing \"command\"";
    } else if (!name->is_string()) {
        command.mError = "\"command\" must be a string";
    } else {
        command.mName = name->get<std::string>();
    }
    return command;
}

namespace {

Json Head(const CommandLine& aCommand) {
    Json line = Json::object();
    // An explicit "id": null looks the same as no id and is not echoed.
    if (!aCommand.mId.is_null()) {
        line["id"] = aCommand.mId;
    }
    if (!aCommand.mName.empty()) {
        line["command"] = aCommand.mName;
    }
    line["at"] = LineWriter::Now();
    return line;
}

} // namespace

Json CommandLine::Result(const Json& aResult) const {
    auto line = Head(*this);
    line["ok"] = true;
    line["result"] = aResult;
    return line;
}

Json CommandLine::Error(const std::string& aError) const {
    auto line = Head(*this);
    line["ok"] = false;
    line["error"] = aError;
    return line;
}

} // namespace Tools::Peer
