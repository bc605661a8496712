#pragma once

#include <functional>
#include <string>

#include "ipc/networking/tcp/clients/ClientProcessor.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// The failure callback of a conversation that carries one of the user's messages (a text, an announcement, a
// status) to aIp: the sender learns that it did not go out through the status FAILED for aGuid, with the peer
// at aIp (a record of just the address when it is no peer). A peer that could not be reached is shown offline;
// one that answered with an error (it did not know this machine yet, say) is there, and stays online. The core
// must outlive the conversation, as it does: the context is stopped and run out before the core goes.
TCP::Clients::OnFail ReportUndelivered(ManagerCore& aManagerCore, const std::string& aIp,
                                       const Utilities::GUID& aGuid);

} // namespace IPC::Networking::Managers
