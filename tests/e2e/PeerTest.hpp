#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "e2e/PeerProcess.hpp"
#include "support/NetworkNamespaces.hpp"

namespace E2E {

// Skips without namespaces, and fails a test after which a peer has written a crash report (an exception
// that escaped an engine thread, or a crash signal). The peers share the test's temporary folder.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!parvel::test::NetworkNamespaces::Available()) {
            GTEST_SKIP() << parvel::test::NetworkNamespaces::UnavailableReason();
        }
        mCrashLogSize = CrashLogSize();
    }

    void TearDown() override {
        if (CrashLogSize() != mCrashLogSize) {
            std::ifstream log(CrashLog(), std::ios::binary);
            log.seekg(static_cast<std::streamoff>(mCrashLogSize));
            ADD_FAILURE() << "a peer reported a crash:\n"
                          << std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        }
    }

    static std::filesystem::path CrashLog() {
        return std::filesystem::temp_directory_path() / "parvel" / "crashes.log";
    }

    static std::uintmax_t CrashLogSize() {
        std::error_code error;
        const auto size = std::filesystem::file_size(CrashLog(), error);
        return error ? 0 : size;
    }

    // Both have the other in their peer tables. Tests of texts and files do not depend on discovery: a peer
    // that discovery has not brought within a few seconds is introduced directly (DiscoveryTest covers the
    // broadcast path itself).
    static void Meet(PeerProcess& aFirst, PeerProcess& aSecond) {
        for (auto [peer, other] : {std::pair{&aFirst, &aSecond}, std::pair{&aSecond, &aFirst}}) {
            if (peer->WaitForPeer(*other, 3s)) {
                continue;
            }
            peer->Call(
                Json{{"command", "RefreshPeerStatus"},
                     {"peer", Json{{"mIp", other->Address()}, {"mName", ""}, {"mOnline", true}, {"mOs", "UNKNOWN"}}}});
            // The other answers the test that comes with it with its own description.
            ASSERT_TRUE(peer->WaitEvent("OnPeerUpdate",
                                        [&](const Json& aEvent) {
                                            return aEvent["peer"]["mIp"] == other->Address() &&
                                                   aEvent["peer"]["mOs"] != "UNKNOWN";
                                        }))
                << peer->Namespace() << " cannot reach " << other->Address();
        }
    }

private:
    std::uintmax_t mCrashLogSize = 0;
};

} // namespace E2E
