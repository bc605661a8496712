/*
 * Builds one Configuration from nine different values and reads each back through its getter,
 * which shows whether the constructor stores every argument where it belongs.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "ipc/networking/Configuration.hpp"

namespace {

using IPC::Networking::Configuration;

TEST(Configuration, ConstructorOrderLandsEachValueInItsMember) {
    // The constructor takes the chunk sizes before the payloads, unlike the members: distinct values show a swap.
    const Configuration configuration(32406, 32404, 32405, std::chrono::seconds(5), std::chrono::seconds(60), 2097152,
                                      10485760, "Ping?", "Pong!");
    EXPECT_EQ(configuration.GetPortTCP(), 32406);
    EXPECT_EQ(configuration.GetPortBroadcastClient(), 32404);
    EXPECT_EQ(configuration.GetPortBroadcastServer(), 32405);
    EXPECT_EQ(configuration.GetBroadcastInterval(), std::chrono::seconds(5));
    EXPECT_EQ(configuration.GetPeersCheckInterval(), std::chrono::seconds(60));
    EXPECT_EQ(configuration.GetBroadcastRequest(), "Ping?");
    EXPECT_EQ(configuration.GetBroadcastResponse(), "Pong!");
    EXPECT_EQ(configuration.GetChunkSizeStart(), 2097152u);
    EXPECT_EQ(configuration.GetChunkSizeStop(), 10485760u);
    // A duration in seconds converts to milliseconds implicitly and without loss, so a caller that
    // counts in milliseconds can take the getter's value as it is: 5 s become 5000.
    EXPECT_EQ(std::chrono::milliseconds(configuration.GetBroadcastInterval()).count(), 5000);
}

} // namespace
