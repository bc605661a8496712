#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/utilities/platforms/OS.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages::Contents {

// The description of a peer. The address travels, but the receiver replaces it with the address the
// description actually came from.
class ContentPeer final : public ostrel::IStreamable {
public:
    ContentPeer();
    // Announced with this platform's own operating system.
    ContentPeer(const std::string& aName, bool aOnline);

    void Serialize() override;
    void Deserialize() override;

    const std::string& GetIp() const { return mIp; }
    void SetIp(const std::string& aIp) { mIp = aIp; }
    const std::string& GetName() const { return mName; }
    void SetName(const std::string& aName) { mName = aName; }
    bool GetOnline() const { return mOnline; }
    void SetOnline(bool aOnline) { mOnline = aOnline; }
    Utilities::Platform::OS GetOs() const { return mOs; }
    void SetOs(Utilities::Platform::OS aOs) { mOs = aOs; }

    // What this machine knows of the device, never sent: the fingerprint of its key (nothing for a peer that
    // does not encrypt) and the addresses it is known at, mIp first.
    const std::optional<std::string>& GetFingerprint() const { return mFingerprint; }
    void SetFingerprint(std::optional<std::string> aFingerprint) { mFingerprint = std::move(aFingerprint); }
    const std::vector<std::string>& GetAddresses() const { return mAddresses; }
    void SetAddresses(std::vector<std::string> aAddresses) { mAddresses = std::move(aAddresses); }

private:
    std::string mIp;
    std::string mName;
    bool mOnline = false;
    Utilities::Platform::OS mOs = Utilities::Platform::OS::I;
    std::optional<std::string> mFingerprint;
    std::vector<std::string> mAddresses;
};

} // namespace IPC::Networking::Messages::Contents
