#pragma once

#include <string>

#include "ipc/utilities/patterns/Singleton.hpp"

namespace IPC::Utilities::IPs {

// The machine's host name, read once per process.
class DNS : public Patterns::Singleton<DNS> {
    friend class Patterns::Singleton<DNS>;

public:
    const std::string& GetHostName() const;

private:
    // Throws std::system_error when gethostname fails with an error code.
    DNS();

    std::string mHostName;
};

} // namespace IPC::Utilities::IPs
