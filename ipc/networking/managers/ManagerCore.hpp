#pragma once

#include <memory>

#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Networking {
class Configuration;
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers::Files {
class ManagerFilesTransfer;
} // namespace IPC::Networking::Managers::Files

namespace IPC::Networking::Security {
class ManagerSecurity;
} // namespace IPC::Networking::Security

namespace IPC::Networking::Managers {

// The I/O context and the managers every conversation reaches: connections, peers,
// network interfaces and file transfers. Everything else gets the core by reference.
class ManagerCore : public Wrappers::IOContext {
public:
    ManagerCore(IContextHandler& aContextHandler, const Configuration& aConfiguration);
    ~ManagerCore() override;

    IContextHandler& GetContextHandler() { return mContextHandler; }
    const IContextHandler& GetContextHandler() const { return mContextHandler; }
    const Configuration& GetConfiguration() { return mConfiguration; }
    const Configuration& GetConfiguration() const { return mConfiguration; }
    ManagerConnections& GetManagerConnections() { return mManagerConnections; }
    const ManagerConnections& GetManagerConnections() const { return mManagerConnections; }
    ManagerPeers& GetManagerPeers() { return mManagerPeers; }
    const ManagerPeers& GetManagerPeers() const { return mManagerPeers; }
    Utilities::IPs::IPFinder& GetIPFinder() { return mIPFinder; }
    const Utilities::IPs::IPFinder& GetIPFinder() const { return mIPFinder; }
    Files::ManagerFilesTransfer& GetManagerFilesTransfer() { return *mManagerFilesTransfer; }
    const Files::ManagerFilesTransfer& GetManagerFilesTransfer() const { return *mManagerFilesTransfer; }
    Security::ManagerSecurity& GetManagerSecurity() { return *mManagerSecurity; }
    const Security::ManagerSecurity& GetManagerSecurity() const { return *mManagerSecurity; }

    // The I/O worker count for a reported hardware concurrency: at least one, at most 255.
    static std::uint8_t ThreadCount(unsigned int aHardwareConcurrency);

private:
    IContextHandler& mContextHandler;
    const Configuration& mConfiguration;
    // Before the connections, which consult it.
    std::unique_ptr<Security::ManagerSecurity> mManagerSecurity;
    ManagerConnections mManagerConnections;
    ManagerPeers mManagerPeers;
    Utilities::IPs::IPFinder mIPFinder;
    std::unique_ptr<Files::ManagerFilesTransfer> mManagerFilesTransfer;
};

} // namespace IPC::Networking::Managers
