/*
 * Checks that formatting a std::error_code through fmt gives its category, number and message in
 * one line.
 */
#include <system_error>

#include <asio/error.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/utilities/loggers/ErrorCodeFormatter.hpp"

namespace {

TEST(ErrorCodeText, NamesCategoryValueAndMessage) {
    // The numbers 111 and 104 are Linux errno values, so these expectations hold on that platform.
    EXPECT_EQ(fmt::format("{}", std::make_error_code(std::errc::connection_refused)),
              "Category: generic, Value: 111, Message: Connection refused");
    EXPECT_EQ(fmt::format("{}", std::error_code(asio::error::eof)),
              "Category: asio.misc, Value: 2, Message: End of file");
    EXPECT_EQ(fmt::format("{}", std::error_code(asio::error::connection_reset)),
              "Category: asio.system, Value: 104, Message: Connection reset by peer");
}

} // namespace
