#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Parvel::Testing {

// The lines this process has logged so far (the newest log file), after a flush.
std::string ReadCurrentLog();
// How many logged lines contain aText.
std::size_t CountLogLines(std::string_view aText);

} // namespace Parvel::Testing
