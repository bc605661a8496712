#pragma once

#include <string>

namespace TcpTest {

// Makes the next call of one socket function ("socket", "setsockopt", "bind",
// "listen", "accept" or "getpeername") in this process fail with aErrno. One shot: later calls
// go through.
void FailNextCall(const std::string& aFunction, int aErrno);

// The same for every call until StopFailing, which answers how many failed.
void FailEveryCall(const std::string& aFunction, int aErrno);
int StopFailing();

} // namespace TcpTest
