#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/tcp/ConnectionRegistry.hpp"
#include "ipc/networking/tcp/clients/TCPClientRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Networking::TCP::ConnectionRegistry;
using IPC::Networking::TCP::Clients::TCPClientRaw;
using Kind = ConnectionRegistry::Kind;

// A registry with 10 connections, 2 of them kept for this machine's own, 4 per address, on a clock the test
// moves; the connections are unconnected sockets, which is all the registry looks at.
class Registry : public ::testing::Test {
protected:
    using Client = std::shared_ptr<TCPClientRaw>;

    Client Make() { return std::make_shared<TCPClientRaw>(mIo); }

    // Admits a new connection; returns it and what has to go for it.
    std::pair<Client, std::vector<Client>> Admit(const std::string& aAddress, Kind aKind = Kind::Incoming) {
        auto client = Make();
        auto victims = mRegistry->Admit(client, aAddress, aKind);
        mKept.push_back(client);
        return {client, victims};
    }

    std::vector<Client> Fill(const std::string& aAddress, int aCount, Kind aKind = Kind::Incoming) {
        std::vector<Client> clients;
        for (int i = 0; i < aCount; ++i) {
            auto [client, victims] = Admit(aAddress, aKind);
            EXPECT_TRUE(victims.empty());
            clients.push_back(client);
        }
        return clients;
    }

    IPC::Wrappers::IOContext mIo{1};
    ConnectionRegistry::Clock::time_point mNow = ConnectionRegistry::Clock::now();
    std::shared_ptr<ConnectionRegistry> mRegistry =
        std::make_shared<ConnectionRegistry>(ConnectionRegistry::Limits{10, 2, 4}, [this] { return mNow; });
    std::vector<Client> mKept;
};

TEST_F(Registry, AnAddressAtItsCapLosesItsIdlestConnectionOrTheNewOne) {
    const auto held = Fill("10.0.0.9", 4);

    auto [refused, first] = Admit("10.0.0.9");
    EXPECT_EQ(first, std::vector{refused}) << "all four are busy: the newcomer goes";

    mNow += 2s;
    mRegistry->Touch(1);
    auto [admitted, second] = Admit("10.0.0.9");
    // The oldest idle one of the address makes room (the first was just busy).
    EXPECT_EQ(second, std::vector{held[1]});

    // Another address is not concerned.
    EXPECT_TRUE(Admit("10.0.0.2").second.empty());
}

TEST_F(Registry, AtTheCapTheBusiestAddressGivesWayAndHonestPeersAreServed) {
    const auto flood = Fill("10.0.0.9", 4);
    Fill("10.0.0.8", 3);
    Fill("10.0.0.2", 1);
    // 8 of the 8 that other hosts may hold: a new peer takes the newest of the busiest address's place.
    auto [honest, victims] = Admit("10.0.0.3");
    EXPECT_EQ(victims, std::vector{flood.back()});
    // A newcomer of the busiest address (a tie: 10.0.0.8 and 10.0.0.9 hold 3 each) would be its newest: it goes.
    auto [again, refused] = Admit("10.0.0.8");
    EXPECT_EQ(refused, std::vector{again});

    // An idle connection goes before any busy one.
    mNow += 2s;
    for (std::uint64_t id = 1; id <= 20; ++id) {
        if (id != 6) {
            mRegistry->Touch(id);
        }
    }
    auto [late, idle] = Admit("10.0.0.4");
    ASSERT_EQ(idle.size(), 1U);
    EXPECT_EQ(idle[0], mKept[5]);
}

TEST_F(Registry, OwnConversationsHaveTheirReserveAndTakeFromOthersBeyondIt) {
    const auto others = Fill("10.0.0.9", 4);
    Fill("10.0.0.8", 4);
    // Other hosts have all 8 they may hold; this machine still has its 2.
    Fill("10.0.0.2", 2, Kind::Own);
    auto [own, victims] = Admit("10.0.0.2", Kind::Own);
    EXPECT_EQ(victims.size(), 1U) << "the total is reached: another host's connection makes room";
    EXPECT_NE(victims.front(), own);

    const auto counts = mRegistry->GetCounts();
    EXPECT_EQ(counts.mOwn, 3U);
    EXPECT_EQ(counts.mIncoming, 7U);
}

TEST_F(Registry, AConnectionThatGoesLeavesItsPlace) {
    Fill("10.0.0.9", 3);
    {
        auto [client, victims] = Admit("10.0.0.9");
        EXPECT_TRUE(victims.empty());
        mKept.pop_back();
    }
    EXPECT_TRUE(Admit("10.0.0.9").second.empty());
}

TEST(RegistryLimits, FollowTheDescriptorLimit) {
    const auto desktop = ConnectionRegistry::FromDescriptorLimit(1024);
    EXPECT_EQ(desktop.mTotal, 896U);
    EXPECT_EQ(desktop.mReserve, 89U);
    EXPECT_EQ(desktop.mPerAddress, 112U);
    EXPECT_EQ(ConnectionRegistry::FromDescriptorLimit(1u << 20).mTotal, ConnectionRegistry::MaxTotal);
    EXPECT_GE(ConnectionRegistry::FromDescriptorLimit(32).mTotal, 16U);
}

} // namespace
