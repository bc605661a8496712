/*
 * Checks the mapping from error texts to short codes. ErrorCodeOf gets the finished sentence, with
 * GUIDs, paths and addresses already filled in, and has to tell the kind of error from the words
 * around them. The wording is thus a contract: whoever rewords one of these sentences has to keep
 * ErrorCodeOf and this table in step.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/models/ErrorCode.hpp"

namespace {

using IPC::Models::ErrorCodeOf;

TEST(ErrorCode, NamesEveryFileErrorTextAndNothingElse) {
    const std::string guid = "00000000-0000-0000-0000-000000000007";
    // Several texts may share a code: failing to open a file for writing and failing to write it
    // are both WRITE_FAILED. The paths hold a blank and an apostrophe: in '/a/it's.bin' the quote
    // inside the name must not end the path. A text that stops after its opening quote gives an
    // empty code, as does an empty text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"The file request with GUID '" + guid + "' doesn't exist!", "TRANSFER_UNKNOWN"},
        {"The file request with GUID '" + guid + "' was cancelled by its receiver!", "CANCELLED_BY_RECEIVER"},
        {"The file offer with GUID '" + guid + "' was withdrawn by its sender!", "WITHDRAWN_BY_SENDER"},
        {"The file request with GUID '" + guid + "' was not sent to '10.0.0.3'!", "WRONG_ADDRESS"},
        {"The file request with GUID '" + guid + "' is answered on another connection!", "OTHER_CONNECTION"},
        {"The file request with GUID '" + guid +
             "' was made again: data for the earlier request is no longer taken!",
         "REQUEST_REPLACED"},
        {"The data for the file request with GUID '" + guid + "' came from '10.0.0.9', which is not a known peer!",
         "PEER_UNKNOWN"},
        {"The peer at '10.0.0.9' is not known here: it has to identify itself first", "PEER_UNKNOWN"},
        {"The file path '/a b/c' doesn't exist on disk!", "FILE_MISSING"},
        {"The file '/a/it's.bin' has been already transferred!", "ALREADY_TRANSFERRED"},
        {"The file '/d/x.part' is a symbolic link: nothing is written through it!", "SYMBOLIC_LINK"},
        {"The file '/d/x.part' does not match its checksum!", "CHECKSUM_MISMATCH"},
        {"The file '/d/x.part' could not be read to check it!", "CHECK_FAILED"},
        {"The requested offset 9 is beyond the end of the file '/a'!", "OFFSET_BEYOND_END"},
        {"The chunk of 9 bytes would take the file '/d/x' beyond its announced size of 4 bytes!", "SIZE_EXCEEDED"},
        {"Could not open the file '/d/x' for writing!", "WRITE_FAILED"},
        {"Could not write the file '/d/x'!", "WRITE_FAILED"},
        {"Could not open the file '/a' for reading!", "READ_FAILED"},
        {"Could not read the file '/a'!", "READ_FAILED"},
        {"The connection to '10.0.0.3' ended before the file was complete!", "CONNECTION_LOST"},
        {"The connection to '10.0.0.3' broke off!", "CONNECTION_LOST"},
        // A peer's own words, or a text cut short, name nothing.
        {"Connection refused", ""},
        {"The file request with GUID '", ""},
        {"", ""},
    };
    for (const auto& [text, code] : cases) {
        // One loop covers the whole table, so the text is printed to show which case failed.
        EXPECT_EQ(ErrorCodeOf(text), code) << text;
    }
}

} // namespace
