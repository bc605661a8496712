#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/detail/HeardAddresses.hpp"
#include "ipc/networking/udp/broadcasts/detail/PingAnswers.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/wrappers/EndpointUDP.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

using IPC::Networking::Configuration;
using IPC::Networking::UDP::Broadcasts::UDPBroadcastContext;
using IPC::Wrappers::EndpointUDP;

Configuration Settings() {
    return Configuration(32406, 32404, 32405, std::chrono::seconds(5), std::chrono::seconds(60), 2097152, 10485760,
                         "Ping?", "Pong!");
}

struct BroadcastContext : ::testing::Test {
    IPC::Wrappers::IOContext io{1};
    Configuration settings = Settings();
    IPC::Utilities::IPs::IPFinder finder{io};
};

TEST_F(BroadcastContext, ReportsEachAddressOnceWhateverThePort) {
    std::vector<std::uint32_t> reported;
    UDPBroadcastContext context(io, settings, finder, [&](std::uint32_t aAddress) { reported.push_back(aAddress); });
    EXPECT_EQ(context.GetRequest(), "Ping?");
    EXPECT_EQ(context.GetResponse(), "Pong!");
    EXPECT_EQ(context.GetClientPort(), 32404);
    EXPECT_EQ(context.GetServerPort(), 32405);

    // Heard as a request (client port) and as an answer (server port): one peer.
    const EndpointUDP heard[] = {{0x0A000002, 32404}, {0x0A000003, 32405}, {0x0A000002, 32405},
                                 {0x0A000002, 32404}, {0x0A000004, 40000}, {0x0A000003, 32404}};
    for (const auto& endpoint : heard) {
        context.AddAddress(endpoint);
    }
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{0x0A000002, 0x0A000003, 0x0A000004}));
}

TEST_F(BroadcastContext, ReportsOutsideItsLock) {
    // The owner may well touch the context again from inside its callback.
    std::vector<std::uint32_t> reported;
    UDPBroadcastContext* self = nullptr;
    UDPBroadcastContext context(io, settings, finder, [&](std::uint32_t aAddress) {
        reported.push_back(aAddress);
        self->AddAddress(EndpointUDP(aAddress, 1));
        if (aAddress == 0x0A000002) {
            self->AddAddress(EndpointUDP(0x0A000009, 1));
        }
    });
    self = &context;
    context.AddAddress(EndpointUDP(0x0A000002, 32404));
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{0x0A000002, 0x0A000009}));
}

TEST_F(BroadcastContext, ConcurrentSightingsOfOnePeerReportItOnce) {
    std::mutex mutex;
    std::vector<std::uint32_t> reported;
    UDPBroadcastContext context(io, settings, finder, [&](std::uint32_t aAddress) {
        std::lock_guard lock(mutex);
        reported.push_back(aAddress);
    });
    constexpr std::uint32_t Peers = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            for (std::uint32_t i = 0; i < Peers; ++i) {
                context.AddAddress(EndpointUDP(0x0A000000 + i, 32405));
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    std::sort(reported.begin(), reported.end());
    ASSERT_EQ(reported.size(), Peers);
    for (std::uint32_t i = 0; i < Peers; ++i) {
        EXPECT_EQ(reported[i], 0x0A000000 + i);
    }
}

// The peer table tells a peer's silence from its presence by how often discovery reports the peer's address: one
// heard at each of its broadcasts is reported each time, however often it is heard in between.
TEST_F(BroadcastContext, APeerHeardAgainAtItsNextBroadcastIsReportedAgain) {
    using namespace std::chrono_literals;
    ASSERT_LT(UDPBroadcastContext::ReportGap, settings.GetBroadcastInterval());
    std::vector<std::uint32_t> reported;
    UDPBroadcastContext context(io, settings, finder, [&](std::uint32_t aAddress) { reported.push_back(aAddress); });

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        context.AddAddress(EndpointUDP(0x0A000002, i % 2 == 0 ? 32404 : 32405));
    }
    const auto burst = reported.size();
    // (A machine so slow that the burst outlasted the gap may have reported it twice.)
    if (std::chrono::steady_clock::now() - start < UDPBroadcastContext::ReportGap) {
        EXPECT_EQ(burst, 1U);
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + UDPBroadcastContext::ReportGap + 50ms);
    context.AddAddress(EndpointUDP(0x0A000002, 32404));
    EXPECT_EQ(reported.size(), burst + 1);
    EXPECT_EQ(reported.back(), 0x0A000002U);
}

// A peer heard every five seconds is reported once per interval; forged senders by the thousand
// cost no more than the bound.
TEST(HeardAddresses, ReportsEachAddressOncePerIntervalAndRemembersABoundedNumber) {
    using namespace std::chrono_literals;
    using IPC::Networking::UDP::Broadcasts::Detail::HeardAddresses;
    const auto start = HeardAddresses::Clock::time_point{} + 1h;
    HeardAddresses heard(60s, 100);

    std::vector<int> reportedAt;
    for (int second = 0; second <= 130; second += 5) {
        if (heard.Report(0x0A000002, start + std::chrono::seconds(second))) {
            reportedAt.push_back(second);
        }
    }
    EXPECT_EQ(reportedAt, (std::vector<int>{0, 60, 120}));

    for (std::uint32_t i = 0; i < 10000; ++i) {
        EXPECT_TRUE(heard.Report(0x0B000000 + i, start + 130s));
        ASSERT_LE(heard.Size(), 100U);
    }
    // The peer was pushed out by the flood: heard again, it is news again, and is remembered.
    EXPECT_TRUE(heard.Report(0x0A000002, start + 131s));
    EXPECT_FALSE(heard.Report(0x0A000002, start + 132s));
    // Once their interval has passed, the forged ones are dropped at the next newcomer.
    EXPECT_TRUE(heard.Report(0x0C000001, start + 190s));
    EXPECT_EQ(heard.Size(), 2U);
}

// Requests heard over time from one asker, and which of them are answered. A peer known online that sends once per
// round is answered only for its first request, a repeat within the window (how an asker asks for answers) and one
// after a silence; anyone else, and a peer that sends twice per round, at every round.
TEST(PingAnswers, AnswersAKnownPeerOnlyWhenItsRequestMayBeNews) {
    using namespace std::chrono_literals;
    using IPC::Networking::UDP::Broadcasts::Detail::PingAnswers;
    using Ms = std::chrono::milliseconds;
    struct Case {
        const char* mName;
        bool mKnownOnline;
        std::vector<Ms> mRequests;
        std::vector<bool> mAnswered;
    };
    const std::vector<Case> cases = {
        {"unknown, once a round", false, {0ms, 5000ms, 10000ms}, {true, true, true}},
        {"known, once a round", true, {0ms, 5000ms, 10000ms, 20000ms}, {true, false, false, false}},
        {"known, asks for answers", true, {0ms, 5000ms, 5001ms, 10000ms}, {true, false, true, false}},
        {"known, twice a round", true, {0ms, 1ms, 5000ms, 5001ms, 10000ms, 10002ms},
         {true, true, false, true, false, true}},
        {"known, back after a silence", true, {0ms, 5000ms, 21000ms, 26000ms}, {true, false, true, false}},
    };
    const auto start = PingAnswers::Clock::time_point{} + 1h;
    for (const auto& test : cases) {
        PingAnswers answers(16);
        std::vector<bool> answered;
        for (const auto at : test.mRequests) {
            answered.push_back(answers.Answer(0x0A000002, test.mKnownOnline, start + at));
        }
        EXPECT_EQ(answered, test.mAnswered) << test.mName;
    }

    // A flood of senders is bounded; a known peer pushed out by it is simply answered once more.
    PingAnswers answers(100);
    EXPECT_TRUE(answers.Answer(0x0A000002, true, start));
    EXPECT_FALSE(answers.Answer(0x0A000002, true, start + 5s));
    for (std::uint32_t i = 0; i < 10000; ++i) {
        EXPECT_TRUE(answers.Answer(0x0B000000 + i, false, start + 6s));
        ASSERT_LE(answers.Size(), 100U);
    }
    EXPECT_TRUE(answers.Answer(0x0A000002, true, start + 10s));
}

} // namespace
