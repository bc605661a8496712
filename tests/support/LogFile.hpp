#pragma once

#include <string>

namespace Support {

// Everything this process has logged so far: the logger is flushed, then the newest log file is read.
std::string ReadLog();

} // namespace Support
