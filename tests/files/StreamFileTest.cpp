/*
 * Exercises StreamFile on real files in a temporary folder that is recreated for each test. The
 * Read and Write helpers make the asynchronous calls look synchronous: they start an operation,
 * then RunUntil pumps the shared io_context on the test thread until the completion handler has
 * filled a local result. Read positions carry over between calls on one StreamFile, so the tests
 * track an offset or join the written blocks to work out the expected contents. Opening reports
 * nothing by itself, and a failed open is expected to show up in the first read or write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "files/FileBytes.hpp"
#include "ipc/utilities/files/FileWorkers.hpp"
#include "ipc/utilities/files/StreamFile.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

using IPC::Utilities::Files::StreamFile;
using Bytes = StreamFile::Bytes;

// With O_EXCL beside O_CREAT, opening fails if the path already exists, instead of reusing that
// file.
constexpr unsigned int CreateExclusive = O_WRONLY | O_CREAT | O_EXCL;

using FileBytes::Pattern;
using FileBytes::ReadWhole;
using FileBytes::WriteWhole;

class StreamFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run in parallel out of each
        // other's folders.
        mFolder =
            std::filesystem::temp_directory_path() / ("streamfile-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    // Runs the io_context until aDone holds, for a few seconds at most.
    template <typename Predicate> bool RunUntil(Predicate aDone) {
        auto& context = mContext.GetContext();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!aDone() && std::chrono::steady_clock::now() < deadline) {
            // A context that ran out of work stays stopped, and run_one_for would then return
            // without running later handlers, so it is restarted on each pass.
            context.restart();
            context.run_one_for(std::chrono::milliseconds(100));
        }
        // Checks once more, so a handler that finished in the last slice counts even if the
        // deadline has passed.
        return aDone();
    }

    struct ReadResult {
        std::error_code error;
        Bytes bytes;
    };

    // Copies the buffer whatever the error is, so the handler must get a non-null buffer even when
    // the read fails. After a timeout it returns no error and no bytes, but the test has already
    // been marked as failed.
    ReadResult Read(const std::shared_ptr<StreamFile>& aFile, std::uint64_t aSize) {
        std::optional<ReadResult> result;
        aFile->ReadAsync(aSize, [&](const std::error_code& aError, std::shared_ptr<Bytes> aBuffer) {
            EXPECT_FALSE(result) << "read completed twice";
            result = ReadResult{aError, *aBuffer};
        });
        EXPECT_TRUE(RunUntil([&] { return result.has_value(); })) << "read did not complete";
        return result.value_or(ReadResult{});
    }

    // Takes the bytes by value and moves them on, so a caller's named buffer stays intact for
    // later comparison.
    std::pair<std::error_code, std::uint64_t> Write(const std::shared_ptr<StreamFile>& aFile, Bytes aBytes) {
        std::optional<std::pair<std::error_code, std::uint64_t>> result;
        aFile->WriteAsync(std::move(aBytes), [&](const std::error_code& aError, std::uint64_t aWritten) {
            EXPECT_FALSE(result) << "write completed twice";
            result.emplace(aError, aWritten);
        });
        EXPECT_TRUE(RunUntil([&] { return result.has_value(); })) << "write did not complete";
        return result.value_or(std::pair<std::error_code, std::uint64_t>{});
    }

    std::shared_ptr<StreamFile> Open(const std::filesystem::path& aPath, unsigned int aFlags) {
        return std::make_shared<StreamFile>(mContext, mWorkers, aPath, aFlags);
    }

    IPC::Wrappers::IOContext mContext{1};
    IPC::Utilities::Files::FileWorkers mWorkers;
    std::filesystem::path mFolder;
};

TEST_F(StreamFileTest, ReadsInSequenceUpToTheEndOfTheFile) {
    struct Step {
        std::uint64_t size;
        std::error_code error;
        std::size_t returned;
    };
    struct Case {
        const char* name;
        std::size_t fileSize;
        std::vector<Step> steps;
    };
    const std::error_code none;
    const std::error_code eof = asio::error::eof;
    // End of file is reported when a read comes up short, not when it reaches the end exactly:
    // 150000 + 50000 uses up 200000 bytes without error, and the next read gets eof.
    const std::vector<Case> cases = {
        {"size 0 reads nothing and is no error", 10, {{0, none, 0}, {10, none, 10}}},
        {"several steps, then exactly the remaining size, then the end",
         200000,
         {{150000, none, 150000}, {50000, none, 50000}, {10, eof, 0}}},
        {"asking past the end returns what is left with end of file",
         100000,
         {{70000, none, 70000}, {65536, eof, 30000}}},
        {"an empty file", 0, {{1, eof, 0}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case reuses this path, so WriteWhole has to replace the longer contents of an
        // earlier case.
        const auto path = mFolder / "source";
        const auto content = Pattern(test.fileSize);
        WriteWhole(path, content);
        auto file = Open(path, O_RDONLY);
        EXPECT_EQ(file->GetPath(), path);
        std::size_t offset = 0;
        for (const auto& step : test.steps) {
            const auto result = Read(file, step.size);
            EXPECT_EQ(result.error, step.error);
            // Must be fatal, because a surplus of bytes would make the comparison below run past
            // the end of content.
            ASSERT_EQ(result.bytes.size(), step.returned);
            EXPECT_TRUE(std::equal(result.bytes.begin(), result.bytes.end(), content.begin() + offset));
            offset += result.bytes.size();
        }
    }
}

TEST_F(StreamFileTest, APendingReadKeepsTheFileAlive) {
    const auto path = mFolder / "source";
    WriteWhole(path, Pattern(1000));
    std::shared_ptr<Bytes> read;
    // Starts as a non-zero error, so the later check passes if the handler really stored success.
    std::error_code error = asio::error::would_block;
    {
        // The inner scope drops the test's own reference before the context runs, leaving the
        // pending read to keep the object alive.
        auto file = Open(path, O_RDONLY);
        file->ReadAsync(1000, [&](const std::error_code& aError, std::shared_ptr<Bytes> aBuffer) {
            error = aError;
            read = std::move(aBuffer);
        });
    }
    ASSERT_TRUE(RunUntil([&] { return read != nullptr; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(*read, Pattern(1000));
}

TEST_F(StreamFileTest, WritesACreatedFileInSequence) {
    const auto path = mFolder / "destination";
    auto file = Open(path, CreateExclusive);
    const auto first = Pattern(150000, 1);
    const auto second = Pattern(70001, 2);

    EXPECT_EQ(Write(file, first), std::make_pair(std::error_code{}, std::uint64_t{150000}));
    // An empty write must still complete, with zero bytes, and leave no gap between its
    // neighbours.
    EXPECT_EQ(Write(file, {}), std::make_pair(std::error_code{}, std::uint64_t{0}));
    EXPECT_EQ(Write(file, second), std::make_pair(std::error_code{}, std::uint64_t{70001}));
    file.reset();

    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadWhole(path), expected);

    // umask can be read just by setting it, so it is cleared and restored at once.
    const auto mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Expects mode 0644 less the umask bits: a umask of 077 gives 0600.
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~static_cast<unsigned int>(mask));
}

TEST_F(StreamFileTest, FilesThatDidNotOpenFailAtTheFirstOperation) {
    const auto existing = mFolder / "existing";
    const auto content = Pattern(5000, 3);
    WriteWhole(existing, content);

    auto exclusive = Open(existing, CreateExclusive);
    EXPECT_EQ(Write(exclusive, Pattern(100)),
              std::make_pair(std::error_code(asio::error::bad_descriptor), std::uint64_t{0}));
    exclusive.reset();
    // Shows that the failed exclusive open neither truncated nor overwrote the existing file.
    EXPECT_EQ(ReadWhole(existing), content);

    auto missing = Open(mFolder / "missing", O_RDONLY);
    const auto result = Read(missing, 100);
    EXPECT_EQ(result.error, std::error_code(asio::error::bad_descriptor));
    EXPECT_TRUE(result.bytes.empty());
    EXPECT_FALSE(std::filesystem::exists(mFolder / "missing"));
}

} // namespace
