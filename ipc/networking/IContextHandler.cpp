#include "ipc/networking/IContextHandler.hpp"

#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking {

void IContextHandler::OnError(const ContentError& aError) {
    IPC_LOG("{}", aError.GetMessage());
}

} // namespace IPC::Networking
