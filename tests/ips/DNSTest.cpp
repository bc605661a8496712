/*
 * Checks that the DNS singleton reports the host name the kernel gives in procfs, and that
 * repeated calls return the same instance.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ipc/utilities/ips/DNS.hpp"

namespace {

TEST(DNS, HoldsTheKernelsHostName) {
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string expected;
    std::getline(file, expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(IPC::Utilities::IPs::DNS::GetInstance().GetHostName(), expected);
    EXPECT_EQ(&IPC::Utilities::IPs::DNS::GetInstance(), &IPC::Utilities::IPs::DNS::GetInstance());
}

} // namespace
