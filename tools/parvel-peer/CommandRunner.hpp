#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tools/parvel-peer/CommandLine.hpp"

namespace IPC::Networking::Managers {
class ManagerNetwork;
} // namespace IPC::Networking::Managers

namespace Tools::Peer {

// Carries out the commands of the input on the engine, as the application's facade does: each command is one
// engine call, and its result line says what came back or why nothing was done.
class CommandRunner {
public:
    explicit CommandRunner(IPC::Networking::Managers::ManagerNetwork& aNetwork);

    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // The result line of one input line. Never throws: bad input and refusals of the engine come back as
    // error lines.
    Json Handle(std::string_view aLine);

    // A "Stop" command was handled.
    bool IsStopRequested() const { return mStopRequested; }

private:
    using Command = std::function<Json(const Json& aObject)>;

    IPC::Networking::Managers::ManagerNetwork& mNetwork;
    std::map<std::string, Command, std::less<>> mCommands;
    bool mStopRequested = false;
};

} // namespace Tools::Peer
