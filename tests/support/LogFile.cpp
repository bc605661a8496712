#include "support/LogFile.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ipc/utilities/loggers/Logger.hpp"

namespace Support {

std::string ReadLog() {
    using IPC::Utilities::Logger;
    Logger::GetInstance().Flush();
    // Other processes may log into the same folder: ours is the file whose lines carry our PID.
    const auto mark = fmt::format("PID: {} ", ::getpid());
    for (const auto& entry : std::filesystem::directory_iterator(Logger::GetFolder())) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().starts_with(mark)) {
            return text.str();
        }
    }
    return {};
}

} // namespace Support
