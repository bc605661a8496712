#pragma once

#include <string>

namespace TcpTest {

// Makes the next call of one socket function ("socket", "setsockopt", "bind" or
// "listen") in this process fail with aErrno. One shot: later calls go through.
void FailNextCall(const std::string& aFunction, int aErrno);

} // namespace TcpTest
