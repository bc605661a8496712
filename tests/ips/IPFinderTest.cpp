/*
 * Tests the listing of network interfaces, the broadcast arithmetic and the live finder, first on
 * hand-made input, then on this machine, then in network namespaces whose addresses are known. The
 * static functions work from their arguments or the current interfaces, while a finder object
 * answers from a list it fills when constructed and refreshes by a poll on an io context. Finders
 * share that poll, and the last tests cover its hand-over, its stop and readers that run during a
 * refresh. Checks in a namespace run in a child, of which only the number of failures comes back.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/wrappers/IOContext.hpp"
#include "support/NetworkNamespaces.hpp"

namespace {

using IPC::Utilities::IPs::IPFinder;
using IPC::Utilities::IPs::NIC;
using IPC::Wrappers::IOContext;
using parvel::test::NetworkNamespaces;
using namespace std::chrono_literals;

std::uint32_t Address(const char* aText) {
    in_addr address{};
    ::inet_pton(AF_INET, aText, &address);
    return ntohl(address.s_addr);
}

// Counts the checks that failed inside a RunIn child, where gtest cannot report.
struct ChildChecks {
    // Returned from the child as its result, so 0 means that each check passed.
    int mFailures = 0;
    void operator()(bool aPassed, const std::string& aWhat) {
        if (!aPassed) {
            std::fprintf(stderr, "check failed: %s\n", aWhat.c_str());
            ++mFailures;
        }
    }
};

std::string Describe(const std::vector<NIC>& aNICs) {
    std::string text;
    for (const auto& nic : aNICs) {
        text += nic.mName + " " + nic.mIp + "/" + nic.mMask + "; ";
    }
    return text;
}

TEST(IPFinder, ListsOnlyInterfacesThatAreUpWithAnIPv4Address) {
    // A hand-made interface list, in the shape getifaddrs returns.
    struct Entry {
        const char* name;
        unsigned flags;
        int family;
        const char* address;
        const char* mask;
    };
    const std::vector<Entry> entries = {
        {"lo", IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1", "255.0.0.0"},
        {"down0", 0, AF_INET, "10.0.0.5", "255.255.255.0"},
        {"six0", IFF_UP, AF_INET6, nullptr, nullptr},
        {"none0", IFF_UP, AF_UNSPEC, nullptr, nullptr},
        {"tun0", IFF_UP, AF_INET, "192.168.1.20", nullptr},
        {"tun0", IFF_UP, AF_INET, "192.168.2.20", "255.255.255.0"},
    };
    // Sized up front, because the entries point to each other and into the address and mask
    // vectors; growing one later would leave those pointers dangling.
    std::vector<ifaddrs> list(entries.size());
    std::vector<sockaddr_in> addresses(entries.size());
    std::vector<sockaddr_in> masks(entries.size());
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    // ifa_name is a pointer to mutable characters, so the literals are copied. All names are added
    // before data() is taken, since growth moves short strings.
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.emplace_back(entry.name);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list[i].ifa_next = i + 1 < entries.size() ? &list[i + 1] : nullptr;
        list[i].ifa_name = names[i].data();
        list[i].ifa_flags = entries[i].flags;
        // An entry of another family, like none0, keeps the null ifa_addr it was initialized with.
        if (entries[i].family == AF_INET6) {
            list[i].ifa_addr = reinterpret_cast<sockaddr*>(&six);
        } else if (entries[i].family == AF_INET) {
            addresses[i].sin_family = AF_INET;
            ::inet_pton(AF_INET, entries[i].address, &addresses[i].sin_addr);
            list[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        }
        if (entries[i].mask != nullptr) {
            masks[i].sin_family = AF_INET;
            ::inet_pton(AF_INET, entries[i].mask, &masks[i].sin_addr);
            list[i].ifa_netmask = reinterpret_cast<sockaddr*>(&masks[i]);
        }
    }

    const std::vector<NIC> expected = {
        {"127.0.0.1", "255.0.0.0", "lo"},
        {"192.168.1.20", "255.255.255.255", "tun0"},
        {"192.168.2.20", "255.255.255.0", "tun0"},
    };
    EXPECT_EQ(IPFinder::GetNICs(list.data()), expected);
    EXPECT_TRUE(IPFinder::GetNICs(nullptr).empty());
}

TEST(IPFinder, BroadcastIsTheAddressWithAllHostBitsSet) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* broadcast;
    };
    for (const auto& test : std::vector<Case>{{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                                              {"127.0.0.1", "255.0.0.0", "127.255.255.255"},
                                              {"10.1.2.3", "255.255.255.255", "10.1.2.3"},
                                              {"172.16.5.4", "255.240.0.0", "172.31.255.255"},
                                              {"8.8.8.8", "0.0.0.0", "255.255.255.255"}}) {
        EXPECT_EQ(IPFinder::GetBroadcast(test.ip, test.mask), Address(test.broadcast)) << test.ip;
    }
    // Either argument may be the malformed one: too few parts, a part above 255, no text at all,
    // or a word as the mask.
    for (const auto& [ip, mask] : std::vector<std::pair<const char*, const char*>>{
             {"", "255.0.0.0"}, {"1.2.3", "255.0.0.0"}, {"256.1.1.1", "255.0.0.0"}, {"10.0.0.1", "mask"}}) {
        EXPECT_THROW(IPFinder::GetBroadcast(ip, mask), std::system_error) << ip << " " << mask;
    }
}

TEST(IPFinder, FollowsThisMachinesInterfaces) {
    // This context is never run, so the finder's answers come from the list its constructor
    // filled.
    IOContext context(1);
    IPFinder finder(context);

    const auto nics = IPFinder::GetNICs();
    std::vector<std::uint32_t> expected;
    bool loopback = false;
    for (const auto& nic : nics) {
        expected.push_back(IPFinder::GetBroadcast(nic.mIp, nic.mMask));
        loopback = loopback || (nic.mIp == "127.0.0.1" && nic.mMask == "255.0.0.0");
        EXPECT_TRUE(finder.IsOwnAddress(nic.mIp)) << nic.mIp;
        EXPECT_TRUE(finder.IsInSubnet(nic.mIp)) << nic.mIp;
    }
    // The broadcasts follow the order of the interfaces, and the limited broadcast comes last; the
    // comparison below depends on both.
    expected.push_back(IPFinder::BroadcastLimited);
    EXPECT_TRUE(loopback) << Describe(nics);
    EXPECT_EQ(finder.GetBroadcasts(), expected) << Describe(nics);
    // Text that is no address throws rather than counting as outside the subnet.
    EXPECT_THROW(finder.IsInSubnet("not an address"), std::system_error);
}

TEST(IPFinder, OneNamespaceWithOnlyLoopbackUp) {
    if (!NetworkNamespaces::Available()) {
        GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
    }
    NetworkNamespaces spaces(1);
    const auto result = spaces.RunIn(spaces.Name(0), [] {
        ChildChecks check;
        IOContext context(1);
        IPFinder finder(context);
        const auto nics = IPFinder::GetNICs();
        check(nics == std::vector<NIC>{{"127.0.0.1", "255.0.0.0", "lo"}}, "loopback only: " + Describe(nics));
        check(finder.GetBroadcasts() == std::vector<std::uint32_t>{Address("127.255.255.255"), 0xFFFFFFFF},
              "broadcasts");
        check(finder.IsOwnAddress("127.0.0.1"), "own 127.0.0.1");
        check(!finder.IsOwnAddress("127.000.0.1"), "leading zeros are another text");
        check(!finder.IsOwnAddress("10.231.0.1"), "not own 10.231.0.1");
        check(finder.IsInSubnet("127.8.9.10"), "127.8.9.10 in subnet");
        check(!finder.IsInSubnet("10.231.0.2"), "10.231.0.2 not in subnet");
        return check.mFailures;
    });
    EXPECT_EQ(result, 0);
}

TEST(IPFinder, NamespaceWithAVethAddress) {
    if (!NetworkNamespaces::Available()) {
        GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
    }
    // The child runs in the first namespace, so index 0 is its own end of the veth and index 1 the
    // peer's.
    NetworkNamespaces spaces(2);
    const auto result = spaces.RunIn(spaces.Name(0), [&] {
        ChildChecks check;
        IOContext context(1);
        IPFinder finder(context);
        const auto nics = IPFinder::GetNICs();
        const std::vector<NIC> expected = {{"127.0.0.1", "255.0.0.0", "lo"},
                                           {spaces.Address(0), spaces.Netmask(), spaces.Interface(0)}};
        check(nics == expected, "lo and the veth: " + Describe(nics));
        check(finder.GetBroadcasts() == std::vector<std::uint32_t>{Address("127.255.255.255"),
                                                                   Address(spaces.Broadcast().c_str()), 0xFFFFFFFF},
              "broadcasts");
        check(finder.IsOwnAddress(spaces.Address(0)), "own veth address");
        check(!finder.IsOwnAddress(spaces.Address(1)), "the peer's address is not own");
        check(finder.IsInSubnet(spaces.Address(1)), "the peer is in the subnet");
        check(finder.IsInSubnet("10.231.0.254"), "10.231.0.254 in subnet");
        check(!finder.IsInSubnet("10.231.1.1"), "10.231.1.1 not in subnet");
        check(!finder.IsInSubnet("192.168.1.1"), "192.168.1.1 not in subnet");
        return check.mFailures;
    });
    EXPECT_EQ(result, 0);
}

TEST(IPFinder, OnePollServesEveryFinderAndMovesWhenItsHostGoes) {
    IOContext first(1);
    IOContext second(1);
    const auto limited = std::vector<std::uint32_t>{IPFinder::BroadcastLimited};
    // Created first, so the poll starts on the first context; the second finder joins it.
    auto host = std::make_unique<IPFinder>(first);
    IPFinder other(second);
    EXPECT_GT(other.GetBroadcasts().size(), 1u) << "the second finder is filled at once";
    EXPECT_EQ(other.GetBroadcasts().back(), IPFinder::BroadcastLimited);

    // No second poll: nothing waits on the second context.
    second.GetContext().run_for(100ms);
    // Stopped means that run_for returned for want of work, not because the time was up. A stopped
    // context must be restarted before it can run handlers again.
    EXPECT_TRUE(second.GetContext().stopped());
    second.GetContext().restart();

    // With its host gone, the poll ticks on the remaining finder's context.
    host.reset();
    // Returns 1 as soon as one handler has run; the ten seconds are only the upper limit.
    EXPECT_EQ(second.GetContext().run_one_for(10s), 1u);
    EXPECT_GT(other.GetBroadcasts().size(), 1u);
}

TEST(IPFinder, TheLastFinderStopsThePoll) {
    // The context outlives the finder because the cancelled wait still completes on it.
    IOContext context(1);
    { IPFinder finder(context); }
    // Only the cancelled wait is left to complete; then the context runs dry
    // instead of waiting for the next tick.
    context.GetContext().run_for(2s);
    EXPECT_TRUE(context.GetContext().stopped());
}

TEST(IPFinder, ReadersNeverSeeAPartialList) {
    IOContext context(2);
    // Keeps Run from returning before the finder has given the context any work.
    auto guard = asio::make_work_guard(context.GetContext());
    std::thread runner([&] { context.Run(); });
    IPFinder finder(context);
    // The reference for the readers, taken before the refreshes begin; it holds as long as the
    // interfaces do not change meanwhile.
    const auto size = finder.GetBroadcasts().size();

    std::atomic<bool> done = false;
    std::atomic<int> partial = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto broadcasts = finder.GetBroadcasts();
                // The size is compared first, so back() is never called on an empty list.
                if (broadcasts.size() != size || broadcasts.back() != IPFinder::BroadcastLimited) {
                    ++partial;
                }
                // The answers do not matter here; the calls make these readers overlap with the
                // refreshes too.
                finder.IsInSubnet("127.0.0.1");
                finder.IsOwnAddress("127.0.0.1");
            }
        });
    }
    for (int refresh = 0; refresh < 200; ++refresh) {
        finder.OnNICChanges();
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    // Stop has to precede the join: the finder is still alive, so its poll would keep the context
    // running even without the guard.
    guard.reset();
    context.Stop();
    runner.join();
    EXPECT_EQ(partial, 0);
}

} // namespace
