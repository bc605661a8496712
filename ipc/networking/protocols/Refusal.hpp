#pragma once

#include <stdexcept>

#include "ipc/networking/messages/Message.hpp"

namespace IPC::Networking::Protocols {

// A message this machine does not take from whoever sent it: a text from an address that never identified
// itself, a type that no protocol serves here. That is the sender's doing, not a fault of the engine, so it is
// kept apart from Utilities::Exception: the dispatchers answer it with an error message and the conversation
// ends there, with one line in the log and no crash report.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer to a refused message: an error carrying the refusal's text, addressed to the sender. Logs the
// refusal once, within the sender's log budget.
Messages::Message AnswerRefusal(const Messages::Message& aRefused, const Refusal& aRefusal);

} // namespace IPC::Networking::Protocols
