#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ipc/networking/managers/files/Transfer.hpp"

namespace IPC::Utilities::Files {
class IncrementalChecksum;
} // namespace IPC::Utilities::Files

namespace IPC::Networking::Managers::Files {

// What one connection that carries file data is bound to: set by its first accepted chunk. A connection answers
// one request at a time; every chunk on it is written right after the one before. Once that transfer is whole, the
// connection is unbound, and the next transfer's first chunk binds it anew (see ServerConnection).
struct StreamBinding {
    explicit StreamBinding(std::uint64_t aStream) : mStream(aStream) {}

    std::uint64_t mStream;
    std::optional<Utilities::GUID> mGuid;
    std::uint64_t mGeneration = 0;
    // Where the next chunk on this connection goes.
    std::uint64_t mNextOffset = 0;
};

// The receiving end of one transfer: the destination, open while chunks are written into it, the checksum state
// fed with their bytes, the one connection whose data it takes (bound by its first acceptable chunk), and the
// connections that answered earlier requests of the same GUID, which may no longer write.
class IncomingTransfer : public Transfer {
public:
    enum class Binding { ACCEPTED, OTHER_CONNECTION, REVOKED };

    IncomingTransfer(IContextHandler& aContextHandler, ManagerPeers& aManagerPeers, ContentFileRequest aRequest,
                     std::uint64_t aGeneration, std::string aAddress,
                     std::shared_ptr<Utilities::Files::IncrementalChecksum> aChecksum);

    // Takes the place of aEarlier, a request of the same GUID: its connection is revoked with those it revoked.
    void Replace(const IncomingTransfer& aEarlier);

    // Whether a chunk on the stream of aBinding may be written for this transfer; binds the stream on its first.
    Binding Bind(StreamBinding& aBinding);
    // Whether the failure of the stream of aBinding ends this transfer: the stream answers this request, or, unbound,
    // names it while the transfer has no connection yet or is bound to that very stream.
    bool IsAnsweredBy(const StreamBinding& aBinding) const;

    // The destination, opened on the first chunk and kept open; no link is followed.
    std::expected<std::shared_ptr<Utilities::Files::FileHandle>, std::error_code> OpenFile();
    // Everything before aOffset is written.
    void Written(std::uint64_t aOffset) { mRequest.SetOffset(aOffset); }
    // Fed with each chunk's bytes once they are written, when the file has a checksum to meet; else null.
    const std::shared_ptr<Utilities::Files::IncrementalChecksum>& GetChecksum() const { return mChecksum; }

private:
    std::uint64_t mStream = 0;
    std::vector<std::uint64_t> mRevoked;
    std::shared_ptr<Utilities::Files::IncrementalChecksum> mChecksum;
};

} // namespace IPC::Networking::Managers::Files
