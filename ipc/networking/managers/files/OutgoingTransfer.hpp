#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/networking/managers/files/Transfer.hpp"

namespace IPC::Networking::Managers::Files {

// The sending end of one transfer: the announced file, open while its chunks go out, what the receiver has
// acknowledged, and the receiver's verdict on the copy when it came before the last acknowledgement.
class OutgoingTransfer : public Transfer {
public:
    OutgoingTransfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers, ContentFileRequest aRequest,
                     std::uint64_t aGeneration, std::string aAddress);

    // The receiver holds everything before aOffset.
    void Acknowledge(std::uint64_t aOffset) { mRequest.SetOffset(aOffset); }

    // A verdict told while chunks are still unacknowledged, kept for the last acknowledgement: the first counts.
    void KeepVerdict(bool aAgreed);
    const std::optional<bool>& GetEarlyVerdict() const { return mEarlyVerdict; }

    // Ends with the receiver's verdict: COMPLETE and VERIFIED, or FAILED with a MISMATCH.
    bool EndWithVerdict(bool aAgreed);

private:
    std::optional<bool> mEarlyVerdict;
};

} // namespace IPC::Networking::Managers::Files
