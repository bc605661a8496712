/*
 * Puts wrappers around six socket calls, which ask ShouldFail whether to return -1 with a chosen
 * errno or to call the real function. One fault can be armed at a time, and it holds for the whole
 * process, whichever thread makes the call. A mutex guards the shared state, since sockets may be
 * used on several threads.
 */
#include "SocketFaults.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/socket.h>

// These definitions take the place of the C library's in this executable, so a test
// can make one step of setting up a socket fail; every other call is passed on.

namespace {

std::mutex gMutex;
// The function to fail; empty means that nothing is armed, as no wrapper asks with an empty name.
std::string gFunction;
int gErrno = 0;
bool gEveryCall = false;
int gFailed = 0;

bool ShouldFail(const char* aFunction) {
    std::lock_guard lock(gMutex);
    if (gFunction != aFunction) {
        return false;
    }
    // A one-shot fault disarms itself under the same lock, so two threads cannot both take it.
    if (!gEveryCall) {
        gFunction.clear();
    }
    ++gFailed;
    errno = gErrno;
    return true;
}

// Replaces a fault armed earlier and starts the count again at zero.
void Arm(const std::string& aFunction, int aErrno, bool aEveryCall) {
    std::lock_guard lock(gMutex);
    gFunction = aFunction;
    gErrno = aErrno;
    gEveryCall = aEveryCall;
    gFailed = 0;
}

// RTLD_NEXT finds the definition that comes after this one in the search order; a plain call would
// end up in the wrapper again.
template <typename Function> Function Next(const char* aName) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, aName));
}

} // namespace

namespace TcpTest {

void FailNextCall(const std::string& aFunction, int aErrno) {
    Arm(aFunction, aErrno, false);
}

void FailEveryCall(const std::string& aFunction, int aErrno) {
    Arm(aFunction, aErrno, true);
}

// After a one-shot fault this answers 1 if it was used and 0 if it was not.
int StopFailing() {
    std::lock_guard lock(gMutex);
    gFunction.clear();
    gEveryCall = false;
    return gFailed;
}

} // namespace TcpTest

extern "C" {

int socket(int aDomain, int aType, int aProtocol) noexcept {
    // Looked up once, on the first call, and before ShouldFail sets errno, so that dlsym cannot
    // overwrite the chosen value.
    static const auto next = Next<int (*)(int, int, int)>("socket");
    return ShouldFail("socket") ? -1 : next(aDomain, aType, aProtocol);
}

int setsockopt(int aFd, int aLevel, int aName, const void* aValue, socklen_t aLength) noexcept {
    static const auto next = Next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    return ShouldFail("setsockopt") ? -1 : next(aFd, aLevel, aName, aValue, aLength);
}

int bind(int aFd, const sockaddr* aAddress, socklen_t aLength) noexcept {
    static const auto next = Next<int (*)(int, const sockaddr*, socklen_t)>("bind");
    return ShouldFail("bind") ? -1 : next(aFd, aAddress, aLength);
}

// Not noexcept, unlike the other wrappers: glibc declares accept that way because it can be a
// thread cancellation point.
int accept(int aFd, sockaddr* aAddress, socklen_t* aLength) {
    static const auto next = Next<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return ShouldFail("accept") ? -1 : next(aFd, aAddress, aLength);
}

int getpeername(int aFd, sockaddr* aAddress, socklen_t* aLength) noexcept {
    static const auto next = Next<int (*)(int, sockaddr*, socklen_t*)>("getpeername");
    return ShouldFail("getpeername") ? -1 : next(aFd, aAddress, aLength);
}

int listen(int aFd, int aBacklog) noexcept {
    static const auto next = Next<int (*)(int, int)>("listen");
    return ShouldFail("listen") ? -1 : next(aFd, aBacklog);
}

} // extern "C"
