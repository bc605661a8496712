#pragma once

#include <string>
#include <string_view>

namespace IPC::Models {

// A short upper-case name for an error text of the file protocol ("TRANSFER_UNKNOWN",
// "CANCELLED_BY_RECEIVER", ...), or "" for a text it does not know. Peers send their errors as text only, so
// the same names serve this machine's errors and those a peer answered with; the application reads the name and
// never has to match the English text.
std::string ErrorCodeOf(std::string_view aMessage);

} // namespace IPC::Models
