#pragma once

#include <functional>
#include <string>

#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// The failure callback of a conversation that carries one of the user's messages (a text, an announcement, a
// status) to aIp: the sender learns that it did not go out through the status FAILED for aGuid, with the peer
// at aIp (a record of just the address when it is no peer). The core must outlive the conversation, as it does:
// the context is stopped and run out before the core goes.
std::function<void()> ReportUndelivered(ManagerCore& aManagerCore, const std::string& aIp,
                                        const Utilities::GUID& aGuid);

} // namespace IPC::Networking::Managers
