/*
 * Maps an English error text to a short code by comparing only its fixed beginning and end, so the
 * GUID, path or address in between plays no part. ErrorCodeOf walks the constant table from the
 * top and returns the code of the first row that fits. An error text and its row have to be
 * changed together, or the text loses its code.
 */
#include "ipc/models/ErrorCode.hpp"

#include <array>

namespace IPC::Models {

namespace {

// Each text starts and ends as written where the error is raised; the middle names a GUID, a path or an address.
struct ErrorPattern {
    std::string_view mStart;
    std::string_view mEnd;
    std::string_view mCode;
};

// No text fits two of these rows: where rows share a start, none of their ends is a suffix of
// another. A new row that breaks this makes the order count, since the first match wins.
constexpr std::array ErrorPatterns{
    ErrorPattern{"The file request with GUID '", "' doesn't exist!", "TRANSFER_UNKNOWN"},
    ErrorPattern{"The file request with GUID '", "' was cancelled by its receiver!", "CANCELLED_BY_RECEIVER"},
    ErrorPattern{"The file offer with GUID '", "' was withdrawn by its sender!", "WITHDRAWN_BY_SENDER"},
    ErrorPattern{"The file request with GUID '", "' is answered on another connection!", "OTHER_CONNECTION"},
    ErrorPattern{"The file request with GUID '", "data for the earlier request is no longer taken!", "REQUEST_REPLACED"},
    ErrorPattern{"The file request with GUID '", "'!", "WRONG_ADDRESS"},
    ErrorPattern{"The data for the file request with GUID '", "which is not a known peer!", "PEER_UNKNOWN"},
    ErrorPattern{"The peer at '", "it has to identify itself first", "PEER_UNKNOWN"},
    ErrorPattern{"The file path '", "' doesn't exist on disk!", "FILE_MISSING"},
    ErrorPattern{"The file '", "' has been already transferred!", "ALREADY_TRANSFERRED"},
    ErrorPattern{"The file '", "' is a symbolic link: nothing is written through it!", "SYMBOLIC_LINK"},
    ErrorPattern{"The file '", "' does not match its checksum!", "CHECKSUM_MISMATCH"},
    ErrorPattern{"The file '", "' could not be read to check it!", "CHECK_FAILED"},
    ErrorPattern{"The requested offset ", "!", "OFFSET_BEYOND_END"},
    ErrorPattern{"The chunk of ", "bytes!", "SIZE_EXCEEDED"},
    ErrorPattern{"Could not open the file '", "' for writing!", "WRITE_FAILED"},
    ErrorPattern{"Could not write the file '", "'!", "WRITE_FAILED"},
    ErrorPattern{"Could not open the file '", "' for reading!", "READ_FAILED"},
    ErrorPattern{"Could not read the file '", "'!", "READ_FAILED"},
    ErrorPattern{"The connection to '", "' ended before the file was complete!", "CONNECTION_LOST"},
    ErrorPattern{"The connection to '", "' broke off!", "CONNECTION_LOST"},
};

} // namespace

std::string ErrorCodeOf(std::string_view aMessage) {
    for (const auto& pattern : ErrorPatterns) {
        // The length test keeps start and end from sharing characters. "The file request with GUID
        // '!" has 29 characters and would pass both other tests by using its one quote twice, but
        // the WRONG_ADDRESS row needs 28 + 2 = 30.
        if (aMessage.size() >= pattern.mStart.size() + pattern.mEnd.size() && aMessage.starts_with(pattern.mStart) &&
            aMessage.ends_with(pattern.mEnd)) {
            return std::string(pattern.mCode);
        }
    }
    return {};
}

} // namespace IPC::Models
