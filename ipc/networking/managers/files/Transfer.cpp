/*
 * Ends a transfer at most once and reports that end to the context handler. Both End overloads
 * meet at one atomic flag, and the call that flips it goes on to Raise, which fills in a missing
 * error name and looks up the peer. Raise itself does not look at the flag, so calling it directly
 * reports regardless.
 */
#include "ipc/networking/managers/files/Transfer.hpp"

#include <utility>

#include "ipc/models/ErrorCode.hpp"
#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/utilities/files/FileHandle.hpp"

namespace IPC::Networking::Managers::Files {

using Models::TransferEndReason;
using Models::Verification;

Transfer::Transfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers, Models::ProgressType aType,
                   ContentFileRequest aRequest, std::uint64_t aGeneration, std::string aAddress)
    : mRequest(std::move(aRequest)), mContextHandler(aContextHandler), mManagerPeers(aManagerPeers), mType(aType),
      mGeneration(aGeneration), mAddress(std::move(aAddress)) {}

bool Transfer::End(TransferEndReason aReason, Verification aVerification, std::string aMessage,
                   const std::string& aIp) {
    // Exchange tests and sets in one step: of two threads ending at once, one reads false and
    // reports, the other reads true and leaves. The flag is already set when the handler runs, so
    // an End from inside it returns false.
    if (mEnded.exchange(true)) {
        return false;
    }
    Raise(mContextHandler, mManagerPeers, aIp,
          Models::TransferEnd{GetGuid(), mType, aReason, aVerification, std::move(aMessage), {}});
    return true;
}

bool Transfer::End(TransferEndReason aReason, std::string aMessage) {
    return End(aReason, Verification::UNVERIFIED, std::move(aMessage), mAddress);
}

void Transfer::Raise(IContextHandler& aContextHandler, const ManagerPeers& aManagerPeers, const std::string& aIp,
                     Models::TransferEnd aEnd) {
    if (aEnd.mCode.empty()) {
        aEnd.mCode = EndCode(aEnd);
    }
    aContextHandler.OnTransferEnd(aManagerPeers.GetPeerOrAddress(aIp), aEnd);
}

std::string Transfer::EndCode(const Models::TransferEnd& aEnd) {
    switch (aEnd.mReason) {
    case TransferEndReason::CANCELLED_BY_PEER:
        return "CANCELLED_BY_RECEIVER";
    case TransferEndReason::REVOKED:
        return "WITHDRAWN_BY_SENDER";
    case TransferEndReason::FAILED:
        // A mismatch is told by the verification, not by its message text.
        return aEnd.mVerification == Verification::MISMATCH ? "CHECKSUM_MISMATCH" : Models::ErrorCodeOf(aEnd.mMessage);
    default:
        return {};
    }
}

} // namespace IPC::Networking::Managers::Files
