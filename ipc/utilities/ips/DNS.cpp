#include "ipc/utilities/ips/DNS.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace IPC::Utilities::IPs {

DNS::DNS() {
    char name[1024] = {};
    errno = 0;
    if (::gethostname(name, sizeof(name)) != 0) {
        if (errno != 0) {
            throw std::system_error(errno, std::generic_category(), "gethostname");
        }
        return;
    }
    // A name that fills the buffer may come without its terminator.
    name[sizeof(name) - 1] = '\0';
    mHostName = name;
}

const std::string& DNS::GetHostName() const {
    return mHostName;
}

} // namespace IPC::Utilities::IPs
