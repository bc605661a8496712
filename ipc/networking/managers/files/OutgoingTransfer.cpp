/*
 * Settles the sending end of a transfer by the receiver's yes or no on the copy. A verdict that
 * comes early is only stored; ending goes through the base class, whose ended flag decides whether
 * this call counts.
 */
#include "ipc/networking/managers/files/OutgoingTransfer.hpp"

#include <utility>

#include <fmt/format.h>

namespace IPC::Networking::Managers::Files {

using Models::TransferEndReason;
using Models::Verification;

OutgoingTransfer::OutgoingTransfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers,
                                   ContentFileRequest aRequest, std::uint64_t aGeneration, std::string aAddress)
    : Transfer(aContextHandler, aManagerPeers, Models::ProgressType::SEND, std::move(aRequest), aGeneration,
               std::move(aAddress)) {}

void OutgoingTransfer::KeepVerdict(bool aAgreed) {
    // Tests whether a verdict is present, not its value, so a kept false also blocks a later true.
    if (!mEarlyVerdict) {
        mEarlyVerdict = aAgreed;
    }
}

bool OutgoingTransfer::EndWithVerdict(bool aAgreed) {
    if (aAgreed) {
        return End(TransferEndReason::COMPLETE, Verification::VERIFIED, {}, GetAddress());
    }
    // The same text as the receiver's, with the path of this end.
    return End(TransferEndReason::FAILED, Verification::MISMATCH,
               fmt::format("The file '{}' does not match its checksum!", mRequest.GetPathSender().native()),
               GetAddress());
}

} // namespace IPC::Networking::Managers::Files
