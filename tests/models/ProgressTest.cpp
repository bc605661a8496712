/*
 * Checks the byte layout of Progress, its way back from bytes, and when a transfer counts as
 * completed.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/models/Progress.hpp"
#include "support/Bytes.hpp"

namespace {

using IPC::Models::Progress;
using IPC::Utilities::GUID;
using Support::Concat;
using Support::Hex;
using Support::ToHex;

const GUID G(GUID::Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
                         0xAF});

TEST(Progress, EncodesGuidTypeThenTheThreeDoubles) {
    Progress progress(Progress::Type::RECEIVE, 1, 2, 50, G);
    const std::vector<std::uint8_t> guid(G.GetBytes().begin(), G.GetBytes().end());
    // The layout is 16 GUID bytes, 1 type byte and three little-endian doubles, 41 bytes in all.
    // 1.0 is 0x3FF0000000000000, so its bytes end in F0 3F.
    EXPECT_EQ(ToHex(progress.ToBytes()),
              ToHex(Concat({guid, Hex("02"), Hex("00 00 00 00 00 00 F0 3F"), Hex("00 00 00 00 00 00 00 40"),
                            Hex("00 00 00 00 00 00 49 40")})));

    Progress decoded;
    decoded.FromBytes(progress.ToBytes());
    EXPECT_EQ(decoded.GetGuid(), G);
    EXPECT_EQ(decoded.GetType(), Progress::Type::RECEIVE);
    EXPECT_EQ(decoded.GetCurrent(), 1);
    EXPECT_EQ(decoded.GetTotal(), 2);
    EXPECT_EQ(decoded.GetPercentage(), 50);
}

TEST(Progress, IsCompletedOnlyAtOneHundredWithinTheMachineEpsilon) {
    const double total = 5.0 * 1024 * 1024;
    struct Case {
        double current;
        double total;
        bool completed;
    };
    const Case cases[] = {
        {total, total, true}, {total - 1, total, false}, {3, 3, true}, {0, total, false}, {1, 3, false},
    };
    for (const auto& c : cases) {
        const Progress progress(Progress::Type::SEND, c.current, c.total, c.current / c.total * 100, G);
        EXPECT_EQ(progress.IsCompleted(), c.completed) << c.current << " of " << c.total;
    }
    // One byte short of 5 MiB is about 99.99998 percent, which must not be rounded up to 100.
    EXPECT_LT(Progress(Progress::Type::SEND, total - 1, total, (total - 1) / total * 100, G).GetPercentage(), 100);

    // Current and total are 0 here, so only the percentage can decide.
    const auto at = [](double aPercentage) {
        return Progress(Progress::Type::SEND, 0, 0, aPercentage, G).IsCompleted();
    };
    EXPECT_TRUE(at(100));
    EXPECT_FALSE(at(99.99999999));
    // The doubles next to 100 lie about 1.4e-14 away, far more than the machine epsilon of about
    // 2.2e-16, so even they count as not completed. NaN fails every ordered comparison.
    EXPECT_FALSE(at(std::nextafter(100.0, 0.0)));
    EXPECT_FALSE(at(std::nextafter(100.0, 200.0)));
    EXPECT_FALSE(at(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
