/*
 * Gives tests this process's log as text: ReadCurrentLog flushes the logger before it reads the
 * file whole, and CountLogLines rereads that file on each call, counting a line once however often
 * it contains the text.
 */
#include "support/engine/LogReader.hpp"

#include <fstream>
#include <sstream>

#include "ipc/utilities/loggers/Logger.hpp"

namespace Parvel::Testing {

std::string ReadCurrentLog() {
    auto& logger = IPC::Utilities::Logger::GetInstance();
    logger.Flush();
    std::ifstream in(logger.GetFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t CountLogLines(std::string_view aText) {
    std::istringstream lines(ReadCurrentLog());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(aText) != std::string::npos ? 1 : 0;
    }
    return count;
}

} // namespace Parvel::Testing
