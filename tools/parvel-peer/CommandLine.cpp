#include "tools/parvel-peer/CommandLine.hpp"

#include "tools/parvel-peer/LineWriter.hpp"

namespace Tools::Peer {

CommandLine CommandLine::Parse(std::string_view aLine) {
    CommandLine command;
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
