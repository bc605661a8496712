#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "e2e/PeerTest.hpp"
#include "support/TempFolder.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;
namespace fs = std::filesystem;

const std::string TextMarker = "text-marker-7f3a9c1e-never-in-clear";
const std::string NameMarker = "name-marker-52d1b0.txt";
const std::string ContentMarker = "content-marker-e9a4-0123456789abcdef";

// Everything that crosses a namespace's link while it lives, written by tcpdump to a file.
class Capture {
public:
    Capture(NetworkNamespaces& aSpaces, std::size_t aIndex, fs::path aPath) : mPath(std::move(aPath)) {
        // Its own report (how many packets the kernel dropped) goes to a file beside the capture.
        const auto command = fmt::format("exec '{}' -i '{}' --immediate-mode -B 65536 -U -s 0 -w '{}' tcp 2>'{}'",
                                         SystemProgram("tcpdump"), aSpaces.Interface(aIndex), mPath.string(),
                                         mPath.string() + ".log");
        mProcess = &aSpaces.Spawn(aSpaces.Name(aIndex), {SystemProgram("sh"), "-c", command});
        // The file gets its header once the capture runs.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::error_code error;
        while (!(fs::exists(mPath, error) && fs::file_size(mPath, error) >= 24) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        if (!fs::exists(mPath, error)) {
            throw std::runtime_error("tcpdump did not start");
        }
    }

    // Packets the capture missed, as tcpdump reports when it ends; nothing when it did not say.
    std::optional<long> Dropped() const {
        std::ifstream stream(mPath.string() + ".log");
        const std::string report((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        std::smatch match;
        if (!std::regex_search(report, match, std::regex("([0-9]+) packets? dropped by kernel"))) {
            return std::nullopt;
        }
        return std::stol(match[1]);
    }

    // Ends the capture and returns what it holds.
    std::string Stop() {
        // tcpdump writes what it still holds when it is interrupted.
        ::kill(mProcess->GetPid(), SIGINT);
        if (!mProcess->Wait(10s)) {
            mProcess->Kill();
        }
        std::ifstream stream(mPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

private:
    fs::path mPath;
    NetworkNamespaces::Process* mProcess = nullptr;
};

// The TCP connections aFrom opened to aPort in a capture (its SYNs without ACK), from the pcap file's bytes:
// Ethernet frames carrying IPv4.
std::size_t ConnectionsOpened(const std::string& aPcap, const std::string& aFrom, std::uint16_t aPort) {
    const auto byte = [&](std::size_t aAt) { return static_cast<std::uint8_t>(aPcap[aAt]); };
    const auto little32 = [&](std::size_t aAt) {
        return std::uint32_t{byte(aAt)} | std::uint32_t{byte(aAt + 1)} << 8 | std::uint32_t{byte(aAt + 2)} << 16 |
               std::uint32_t{byte(aAt + 3)} << 24;
    };
    in_addr from{};
    ::inet_pton(AF_INET, aFrom.c_str(), &from);
    const auto* fromBytes = reinterpret_cast<const std::uint8_t*>(&from.s_addr);
    std::size_t opened = 0;
    for (std::size_t record = 24; record + 16 <= aPcap.size();) {
        const std::size_t length = little32(record + 8);
        const std::size_t frame = record + 16;
        record = frame + length;
        if (record > aPcap.size() || length < 14 + 20 + 20 || byte(frame + 12) != 0x08 || byte(frame + 13) != 0) {
            continue;
        }
        const std::size_t ip = frame + 14;
        const std::size_t tcp = ip + (byte(ip) & 0x0f) * 4u;
        if (byte(ip + 9) != 6 || tcp + 14 > record) {
            continue;
        }
        const bool fromThere = std::equal(fromBytes, fromBytes + 4, aPcap.begin() + static_cast<long>(ip + 12),
                                          [](std::uint8_t aByte, char aChar) { return aByte == static_cast<std::uint8_t>(aChar); });
        const std::uint16_t port = static_cast<std::uint16_t>(byte(tcp + 2) << 8 | byte(tcp + 3));
        const auto flags = byte(tcp + 13);
        if (fromThere && port == aPort && (flags & 0x02) != 0 && (flags & 0x10) == 0) {
            ++opened;
        }
    }
    return opened;
}

class EncryptionTest : public PeerTest {
protected:
    // The peer's options: encryption with its identity in a folder of its own name, or none.
    std::vector<std::string> Encrypting(const std::string& aName, bool aRequired = false) {
        std::vector<std::string> arguments{"--config", (mFolder.GetPath() / aName).string()};
        if (aRequired) {
            arguments.push_back("--require-encryption");
        }
        return arguments;
    }

    static Json Text(PeerProcess& aFrom, const PeerProcess& aTo, const std::string& aText) {
        return aFrom.Call(Json{{"command", "SendText"}, {"ip", aTo.Address()}, {"text", aText}});
    }

    static bool Ends(PeerProcess& aFrom, const Json& aText, const std::string& aStatus) {
        return aFrom
            .WaitEvent("OnChangeMessageStatus",
                       [&](const Json& aEvent) {
                           return aEvent["status"]["mGuid"] == aText["mGuid"] && aEvent["status"]["mType"] == aStatus;
                       })
            .has_value();
    }

    static bool Arrives(PeerProcess& aTo, const Json& aText) {
        return aTo
            .WaitEvent("OnReceiveText", [&](const Json& aEvent) { return aEvent["text"]["mGuid"] == aText["mGuid"]; })
            .has_value();
    }

    // Only what has been read from the peer so far: Drain it first.
    static bool Received(const PeerProcess& aTo, const Json& aText) {
        for (const auto& event : aTo.Events("OnReceiveText")) {
            if (event["text"]["mGuid"] == aText["mGuid"]) {
                return true;
            }
        }
        return false;
    }

    static Json Security(PeerProcess& aPeer, const PeerProcess& aOther) {
        return aPeer.Call(Json{{"command", "GetPeerSecurity"}, {"ip", aOther.Address()}});
    }

    static std::string Fingerprint(PeerProcess& aPeer) {
        return aPeer.Call(Json{{"command", "GetSecurity"}})["fingerprint"].get<std::string>();
    }

    Support::TempFolder mFolder;
};

TEST_F(EncryptionTest, TextsStatusesAndFilesPassEncryptedWithNothingReadableOnTheWire) {
    NetworkNamespaces spaces(2);
    // Slow enough for the capture to keep every packet of the file (a's egress carries it).
    ShapeLink(spaces, 0, "40mbit");
    Capture capture(spaces, 0, mFolder.GetPath() / "link.pcap");
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    PeerProcess b(spaces, 1, {}, Encrypting("b"));
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));

    const auto text = Text(a, b, TextMarker);
    ASSERT_TRUE(Ends(a, text, "DELIVERED"));
    ASSERT_TRUE(Arrives(b, text));
    b.Call(Json{{"command", "UpdateMessageStatus"},
                {"ip", a.Address()},
                {"status", Json{{"mGuid", text["mGuid"]}, {"mType", "READ"}}}});
    ASSERT_TRUE(Ends(a, text, "READ"));

    // Several chunks of a file whose name and content are known.
    fs::create_directories(mFolder.GetPath() / "out");
    const auto source = mFolder.GetPath() / NameMarker;
    {
        std::ofstream file(source, std::ios::binary);
        for (int i = 0; i < 80000; ++i) {
            file << ContentMarker << '\n';
        }
    }
    const auto info = a.Call(Json{{"command", "SendFileInfo"}, {"ip", b.Address()}, {"path", source.string()}});
    ASSERT_TRUE(b.WaitEvent("OnReceiveFileInfo",
                            [&](const Json& aEvent) { return aEvent["fileInfo"]["mGuid"] == info["mGuid"]; }));
    const auto copy = mFolder.GetPath() / "out" / "copy.txt";
    b.Call(Json{{"command", "SendFileRequest"},
                {"ip", a.Address()},
                {"receiverPath", copy.string()},
                {"fileInfo", info}});
    ASSERT_TRUE(b.WaitEvent(
        "OnReceiveProgressFile",
        [&](const Json& aEvent) {
            return aEvent["progress"]["mGuid"] == info["mGuid"] && aEvent["progress"]["mPercentage"] == 100.0;
        },
        30s));
    EXPECT_EQ(FileHash(copy), FileHash(source));

    // Each knows the other by the key it presented.
    const auto ofB = Security(a, b);
    EXPECT_TRUE(ofB["mEncrypted"]);
    EXPECT_FALSE(ofB["mVerified"]);
    EXPECT_EQ(ofB["mFingerprint"], Fingerprint(b));
    EXPECT_EQ(Security(b, a)["mFingerprint"], Fingerprint(a));
    EXPECT_EQ(ofB["mCode"].get<std::string>().size(), 6u * 5 + 5);
    EXPECT_TRUE(a.Call(Json{{"command", "MarkPeerVerified"}, {"ip", b.Address()}}));
    EXPECT_TRUE(Security(a, b)["mVerified"]);

    const auto wire = capture.Stop();
    // Every packet is in the capture, and every byte of the file crossed the link while it ran.
    EXPECT_EQ(capture.Dropped(), 0);
    EXPECT_GT(wire.size(), fs::file_size(source));
    for (const auto& marker : {TextMarker, NameMarker, ContentMarker}) {
        EXPECT_EQ(wire.find(marker), std::string::npos) << marker << " crossed the link in clear";
    }
    EXPECT_TRUE(a.Events("OnPeerIdentityChanged").empty());
    EXPECT_TRUE(b.Events("OnPeerIdentityChanged").empty());
}

TEST_F(EncryptionTest, APlainPeerIsSpokenToInPlaintextUnlessEncryptionIsRequired) {
    NetworkNamespaces spaces(2);
    fs::path pcap = mFolder.GetPath() / "plain.pcap";
    {
        Capture capture(spaces, 0, pcap);
        PeerProcess a(spaces, 0, {}, Encrypting("a"));
        PeerProcess b(spaces, 1);
        ASSERT_NO_FATAL_FAILURE(Meet(a, b));
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            const auto text = Text(*from, *to, TextMarker);
            EXPECT_TRUE(Ends(*from, text, "DELIVERED"));
            EXPECT_TRUE(Arrives(*to, text));
        }
        const auto ofB = Security(a, b);
        EXPECT_FALSE(ofB["mEncrypted"]);
        EXPECT_EQ(ofB["mFingerprint"], "");
        // The capture does see plaintext: its silence above means something.
        EXPECT_NE(capture.Stop().find(TextMarker), std::string::npos);
    }

    PeerProcess a(spaces, 0, {}, Encrypting("a", true));
    PeerProcess b(spaces, 1);
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        SCOPED_TRACE(from->Address() + " -> " + to->Address());
        const auto text = Text(*from, *to, "refused");
        EXPECT_TRUE(Ends(*from, text, "FAILED"));
        to->Drain(300ms);
        EXPECT_FALSE(Received(*to, text));
    }
}

// Keeps a namespace's discovery to itself (both ways), so that nothing but the test's own conversations tells the
// peer there what changed.
void Silence(NetworkNamespaces& aSpaces, std::size_t aIndex) {
    for (const auto* chain : {"INPUT", "OUTPUT"}) {
        auto& rule = aSpaces.Spawn(aSpaces.Name(aIndex),
                                   {SystemProgram("iptables"), "-I", chain, "-p", "udp", "-j", "DROP"});
        ASSERT_EQ(rule.Wait(10s), 0);
    }
}

// Another key at a known device's address is another device: a conversation started for the known device is
// refused and reported, nothing of it reaches the new one, and the known device keeps its key and verification.
// From then on the address is the new device's: it is heard, and spoken to, as a device of its own, not verified.
// Plaintext at the address stays refused both ways.
TEST_F(EncryptionTest, AnotherDeviceAtAKnownAddressIsANewDeviceThatGetsNothingMeantForTheKnownOne) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    std::string knownKey;
    {
        PeerProcess b(spaces, 1, {}, Encrypting("b"));
        ASSERT_NO_FATAL_FAILURE(Meet(a, b));
        const auto text = Text(a, b, "first contact");
        ASSERT_TRUE(Ends(a, text, "DELIVERED"));
        ASSERT_TRUE(a.Call(Json{{"command", "MarkPeerVerified"}, {"ip", b.Address()}}));
        knownKey = Fingerprint(b);
        ASSERT_TRUE(b.Stop());
    }
    ASSERT_NO_FATAL_FAILURE(Silence(spaces, 1));

    {
        PeerProcess other(spaces, 1, {}, Encrypting("other"));
        const auto seen = Fingerprint(other);
        ASSERT_NE(seen, knownKey);

        const auto toB = Text(a, other, "for b only");
        EXPECT_TRUE(Ends(a, toB, "FAILED"));
        const auto changed = a.WaitEvent("OnPeerIdentityChanged", [&](const Json& aEvent) {
            return aEvent["seenFingerprint"] == seen;
        });
        ASSERT_TRUE(changed);
        EXPECT_EQ((*changed)["known"]["mIp"], other.Address());
        EXPECT_EQ((*changed)["known"]["mFingerprint"], knownKey);
        EXPECT_EQ((*changed)["known"]["mVerified"], true);
        other.Drain(300ms);
        EXPECT_FALSE(Received(other, toB));

        const auto security = Security(a, other);
        EXPECT_EQ(security["mFingerprint"], seen);
        EXPECT_EQ(security["mVerified"], false);
        const auto fromOther = Text(other, a, "I am new here");
        EXPECT_TRUE(Ends(other, fromOther, "DELIVERED"));
        EXPECT_TRUE(Arrives(a, fromOther));
        EXPECT_TRUE(Ends(a, Text(a, other, "hello, new device"), "DELIVERED"));
        ASSERT_TRUE(other.Stop());
    }

    PeerProcess plain(spaces, 1);
    const auto fromPlain = Text(plain, a, "I am b");
    EXPECT_TRUE(Ends(plain, fromPlain, "FAILED"));
    EXPECT_TRUE(a.WaitEvent("OnPeerIdentityChanged",
                            [&](const Json& aEvent) { return aEvent["seenFingerprint"] == ""; }));
    const auto toPlain = Text(a, plain, "not in plaintext");
    EXPECT_TRUE(Ends(a, toPlain, "FAILED"));
    plain.Drain(300ms);
    a.Drain(300ms);
    EXPECT_FALSE(Received(a, fromPlain));
    EXPECT_FALSE(Received(plain, toPlain));
}

TEST_F(EncryptionTest, ABlockedEncryptedPortAfterFirstContactIsNoReasonForPlaintext) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    PeerProcess b(spaces, 1, {}, Encrypting("b"));
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));
    ASSERT_TRUE(Ends(a, Text(a, b, "first contact"), "DELIVERED"));

    for (const auto* target : {"REJECT", "DROP"}) {
        SCOPED_TRACE(target);
        auto& block = spaces.Spawn(spaces.Name(1), {SystemProgram("iptables"), "-I", "INPUT", "-p", "tcp", "--dport",
                                                    "32407", "-j", target});
        ASSERT_EQ(block.Wait(10s), 0);
        const auto text = Text(a, b, "not in plaintext");
        EXPECT_TRUE(Ends(a, text, "FAILED"));
        b.Drain(300ms);
        EXPECT_FALSE(Received(b, text));
        EXPECT_TRUE(Security(a, b)["mEncrypted"]);
        auto& unblock = spaces.Spawn(spaces.Name(1), {SystemProgram("iptables"), "-D", "INPUT", "-p", "tcp",
                                                      "--dport", "32407", "-j", target});
        ASSERT_EQ(unblock.Wait(10s), 0);
    }
    ASSERT_TRUE(Ends(a, Text(a, b, "unblocked"), "DELIVERED"));
}

// A burst of texts to a peer goes over one connection, encrypted (one handshake for all of them) or in plaintext
// (one connect); after a pause the next text opens a new one. Every text arrives once.
TEST_F(EncryptionTest, ABurstOfTextsSharesOneConnectionEncryptedOrNot) {
    struct Case {
        std::string mName;
        bool mEncrypting;
        std::uint16_t mPort;
    };
    for (const auto& [name, encrypting, port] : {Case{"encrypted", true, 32407}, Case{"plaintext", false, 32406}}) {
        SCOPED_TRACE(name);
        NetworkNamespaces spaces(2);
        PeerProcess a(spaces, 0, {}, encrypting ? Encrypting("a") : std::vector<std::string>{});
        PeerProcess b(spaces, 1, {}, encrypting ? Encrypting("b") : std::vector<std::string>{});
        ASSERT_NO_FATAL_FAILURE(Meet(a, b));
        ASSERT_TRUE(Ends(a, Text(a, b, "first contact"), "DELIVERED"));
        // Longer than a finished conversation's connection is kept.
        std::this_thread::sleep_for(1500ms);
        Capture capture(spaces, 0, mFolder.GetPath() / (name + "-burst.pcap"));
        std::vector<Json> texts;
        for (int i = 0; i < 5; ++i) {
            texts.push_back(Text(a, b, fmt::format("burst {}", i)));
            ASSERT_TRUE(Ends(a, texts.back(), "DELIVERED"));
        }
        std::this_thread::sleep_for(1500ms);
        texts.push_back(Text(a, b, "after a pause"));
        ASSERT_TRUE(Ends(a, texts.back(), "DELIVERED"));
        const auto wire = capture.Stop();

        // One for the burst and one after the pause; a slow build (sanitizers) may find a gap in the burst longer
        // than a connection is kept, but never one after every text.
        const auto opened = ConnectionsOpened(wire, a.Address(), port);
        EXPECT_GE(opened, 2u);
        EXPECT_LT(opened, texts.size());
        b.Drain(300ms);
        for (const auto& text : texts) {
            std::size_t arrived = 0;
            for (const auto& event : b.Events("OnReceiveText")) {
                arrived += event["text"]["mGuid"] == text["mGuid"] ? 1 : 0;
            }
            EXPECT_EQ(arrived, 1u) << text["mGuid"];
        }
    }
}

// Files asked for one after the other: over TLS each answer goes on the connection of the one before (the receiver
// said in the handshake that it takes them so); in plaintext, as the plain protocol has it, each on its own.
TEST_F(EncryptionTest, FilesAskedForInARowShareTheirAnswersConnectionOnlyWhenEncrypted) {
    struct Case {
        std::string mName;
        bool mEncrypting;
        std::uint16_t mPort;
    };
    constexpr std::size_t Files = 5;
    for (const auto& [name, encrypting, port] : {Case{"encrypted", true, 32407}, Case{"plaintext", false, 32406}}) {
        SCOPED_TRACE(name);
        NetworkNamespaces spaces(2);
        PeerProcess a(spaces, 0, {}, encrypting ? Encrypting("a-" + name) : std::vector<std::string>{});
        PeerProcess b(spaces, 1, {}, encrypting ? Encrypting("b-" + name) : std::vector<std::string>{});
        ASSERT_NO_FATAL_FAILURE(Meet(a, b));
        const auto folder = mFolder.GetPath() / name;
        fs::create_directories(folder / "out");
        std::vector<Json> offers;
        for (std::size_t i = 0; i < Files; ++i) {
            const auto source = folder / fmt::format("file-{}", i);
            std::ofstream(source, std::ios::binary) << std::string(4096 + i, static_cast<char>('a' + i));
            offers.push_back(a.Call(Json{{"command", "SendFileInfo"}, {"ip", b.Address()}, {"path", source.string()}}));
            ASSERT_TRUE(b.WaitEvent("OnReceiveFileInfo", [&](const Json& aEvent) {
                return aEvent["fileInfo"]["mGuid"] == offers.back()["mGuid"];
            }));
        }
        // Longer than the offers' connection is kept: only answers open connections from here on.
        std::this_thread::sleep_for(1500ms);
        Capture capture(spaces, 0, mFolder.GetPath() / (name + "-answers.pcap"));
        for (std::size_t i = 0; i < Files; ++i) {
            b.Call(Json{{"command", "SendFileRequest"},
                        {"ip", a.Address()},
                        {"receiverPath", (folder / "out" / fmt::format("copy-{}", i)).string()},
                        {"fileInfo", offers[i]}});
            ASSERT_TRUE(b.WaitEvent("OnTransferEnd", [&](const Json& aEvent) {
                return aEvent["end"]["mGuid"] == offers[i]["mGuid"];
            }, 30s));
        }
        const auto wire = capture.Stop();

        for (std::size_t i = 0; i < Files; ++i) {
            EXPECT_EQ(FileHash(folder / "out" / fmt::format("copy-{}", i)), FileHash(folder / fmt::format("file-{}", i)));
            const auto end = b.Events("OnTransferEnd");
            EXPECT_TRUE(std::any_of(end.begin(), end.end(), [&](const Json& aEvent) {
                return aEvent["end"]["mGuid"] == offers[i]["mGuid"] && aEvent["end"]["mReason"] == "COMPLETE";
            })) << i;
        }
        const auto opened = ConnectionsOpened(wire, a.Address(), port);
        if (encrypting) {
            // A slow build (sanitizers) may find a gap longer than a connection is kept, but never after every file.
            EXPECT_GE(opened, 1u);
            EXPECT_LT(opened, Files);
        } else {
            EXPECT_EQ(opened, Files);
        }
    }
}

// Gives peer aIndex the address aTo in place of aFrom, as a DHCP renewal would.
void Readdress(NetworkNamespaces& aSpaces, std::size_t aIndex, const std::string& aFrom, const std::string& aTo) {
    const auto device = aSpaces.Interface(aIndex);
    ASSERT_TRUE(IpIn(aSpaces, aIndex, {"addr", "del", aFrom + "/24", "dev", device}));
    ASSERT_TRUE(IpIn(aSpaces, aIndex, {"addr", "add", aTo + "/24", "broadcast", "+", "dev", device}));
    // Deleting the address took the routes through it.
    ASSERT_TRUE(IpIn(aSpaces, aIndex, {"route", "replace", "default", "dev", device}));
}

// A device that gets a new address is the same device: found there by discovery, proven by its key, it keeps
// its fingerprint and verification, is listed with both addresses, and texts reach it there once.
TEST_F(EncryptionTest, ADeviceAtANewAddressIsTheSameVerifiedDevice) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    PeerProcess b(spaces, 1, {}, Encrypting("b"));
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));
    const auto key = Fingerprint(b);
    const auto first = Text(a, b, "before the move");
    ASSERT_TRUE(Ends(a, first, "DELIVERED"));
    ASSERT_TRUE(a.Call(Json{{"command", "MarkPeerVerified"}, {"ip", b.Address()}}));
    const auto old = b.Address();
    const std::string moved = "10.231.0.42";

    ASSERT_NO_FATAL_FAILURE(Readdress(spaces, 1, old, moved));
    const auto found = a.WaitEvent(
        "OnPeerAdd", [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == moved; }, 30s);
    ASSERT_TRUE(found) << "the device was not found at its new address";
    EXPECT_EQ((*found)["peer"]["mFingerprint"], key);
    EXPECT_EQ((*found)["peer"]["mAddresses"], (Json{moved, old}));
    const auto security = a.Call(Json{{"command", "GetPeerSecurity"}, {"ip", moved}});
    EXPECT_EQ(security["mFingerprint"], key);
    EXPECT_EQ(security["mVerified"], true);

    const auto text = a.Call(Json{{"command", "SendText"}, {"ip", moved}, {"text", "after the move"}});
    ASSERT_TRUE(Ends(a, text, "DELIVERED"));
    ASSERT_TRUE(Arrives(b, text));
    // The old address falls silent and is shown offline.
    EXPECT_TRUE(a.WaitEvent(
        "OnPeerUpdate",
        [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == old && aEvent["peer"]["mOnline"] == false; }, 25s));
    b.Drain(500ms);
    EXPECT_EQ(std::ranges::count_if(b.Events("OnReceiveText"),
                                    [&](const Json& aEvent) { return aEvent["text"]["mGuid"] == text["mGuid"]; }),
              1);
    EXPECT_TRUE(a.Events("OnPeerIdentityChanged").empty());
}

// Two devices that swap addresses: a conversation meant for one is refused at the address where the other now
// answers (and reported), never delivered to it; once each has proven its key at its new address, each is the
// same device there, with its own key and verification, and texts to each address reach the device now there.
TEST_F(EncryptionTest, DevicesThatSwapAddressesGetNothingMeantForTheOther) {
    NetworkNamespaces spaces(3);
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    PeerProcess b(spaces, 1, {}, Encrypting("b"));
    PeerProcess c(spaces, 2, {}, Encrypting("c"));
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));
    ASSERT_NO_FATAL_FAILURE(Meet(a, c));
    const auto keyB = Fingerprint(b);
    const auto keyC = Fingerprint(c);
    for (const auto* peer : {&b, &c}) {
        ASSERT_TRUE(Ends(a, Text(a, *peer, "hello"), "DELIVERED"));
    }
    ASSERT_TRUE(a.Call(Json{{"command", "MarkPeerVerified"}, {"ip", b.Address()}}));
    const auto addressB = b.Address();
    const auto addressC = c.Address();
    ASSERT_NO_FATAL_FAILURE(Silence(spaces, 1));
    ASSERT_NO_FATAL_FAILURE(Silence(spaces, 2));

    ASSERT_NO_FATAL_FAILURE(Readdress(spaces, 1, addressB, "10.231.0.200"));
    ASSERT_NO_FATAL_FAILURE(Readdress(spaces, 2, addressC, addressB));
    ASSERT_NO_FATAL_FAILURE(Readdress(spaces, 1, "10.231.0.200", addressC));
    // The neighbour cache would still send to the old hardware for a few seconds.
    ASSERT_TRUE(IpIn(spaces, 0, {"neigh", "flush", "all"}));

    const auto send = [&](const std::string& aIp, const std::string& aText) {
        return a.Call(Json{{"command", "SendText"}, {"ip", aIp}, {"text", aText}});
    };
    const auto reported = [&](const std::string& aIp, const std::string& aKnown, const std::string& aSeen) {
        return a
            .WaitEvent("OnPeerIdentityChanged",
                       [&](const Json& aEvent) {
                           return aEvent["known"]["mIp"] == aIp && aEvent["known"]["mFingerprint"] == aKnown &&
                                  aEvent["seenFingerprint"] == aSeen;
                       })
            .has_value();
    };
    const auto forB = send(addressB, "for b only");
    EXPECT_TRUE(Ends(a, forB, "FAILED"));
    EXPECT_TRUE(reported(addressB, keyB, keyC));
    const auto forC = send(addressC, "for c only");
    EXPECT_TRUE(Ends(a, forC, "FAILED"));
    EXPECT_TRUE(reported(addressC, keyC, keyB));

    for (const auto& [ip, key, verified] : {std::tuple{addressB, keyC, false}, std::tuple{addressC, keyB, true}}) {
        SCOPED_TRACE(ip);
        const auto security = a.Call(Json{{"command", "GetPeerSecurity"}, {"ip", ip}});
        EXPECT_EQ(security["mFingerprint"], key);
        EXPECT_EQ(security["mVerified"], verified);
    }
    const auto toC = send(addressB, "to c at b's old address");
    const auto toB = send(addressC, "to b at c's old address");
    // Taken by the engine at the other end (the receipts that follow come over conversations of their own).
    EXPECT_TRUE(Ends(a, toC, "SENT"));
    EXPECT_TRUE(Ends(a, toB, "SENT"));
    EXPECT_TRUE(Arrives(c, toC));
    EXPECT_TRUE(Arrives(b, toB));
    b.Drain(500ms);
    c.Drain(500ms);
    for (const auto& text : {forC, toC}) {
        EXPECT_FALSE(Received(b, text));
    }
    for (const auto& text : {forB, toB}) {
        EXPECT_FALSE(Received(c, text));
    }
}

// A device on two subnets (a second link between the two namespaces) is one device at two addresses: both records
// carry its key and both addresses. Cutting one link leaves the other working: the address behind the cut link
// goes offline, the other stays online and carries texts, each delivered once.
TEST_F(EncryptionTest, ADeviceOnTwoSubnetsIsOneDeviceAndKeepsWorkingOverTheOtherLink) {
    NetworkNamespaces spaces(2);
    const std::string first = spaces.Address(1);
    const std::string second = "10.232.0.2";
    ASSERT_TRUE(IpIn(spaces, 0, {"link", "add", "second0", "type", "veth", "peer", "name", "second1", "netns",
                                 spaces.Name(1)}));
    ASSERT_TRUE(IpIn(spaces, 0, {"addr", "add", "10.232.0.1/24", "dev", "second0"}));
    ASSERT_TRUE(IpIn(spaces, 1, {"addr", "add", second + "/24", "dev", "second1"}));
    ASSERT_TRUE(IpIn(spaces, 0, {"link", "set", "second0", "up"}));
    ASSERT_TRUE(IpIn(spaces, 1, {"link", "set", "second1", "up"}));
    PeerProcess a(spaces, 0, {}, Encrypting("a"));
    PeerProcess b(spaces, 1, {}, Encrypting("b"));
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));
    const auto key = Fingerprint(b);

    // Broadcasts leave by the default route only: the second address is given by hand.
    a.Call(Json{{"command", "AddCandidate"}, {"ip", second}});
    const auto found = a.WaitEvent(
        "OnPeerAdd", [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == second; }, 15s);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["peer"]["mFingerprint"], key);
    EXPECT_EQ((*found)["peer"]["mAddresses"], (Json{second, first}));
    const auto peerAtFirst = a.Call(Json{{"command", "GetPeerSecurity"}, {"ip", first}});
    EXPECT_EQ(peerAtFirst["mFingerprint"], key);

    ASSERT_TRUE(IpIn(spaces, 1, {"link", "set", spaces.Interface(1), "down"}));
    EXPECT_TRUE(a.WaitEvent(
        "OnPeerUpdate",
        [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == first && aEvent["peer"]["mOnline"] == false; },
        25s))
        << "the address behind the cut link stayed online";
    const auto text = a.Call(Json{{"command", "SendText"}, {"ip", second}, {"text", "over the other link"}});
    ASSERT_TRUE(Ends(a, text, "DELIVERED"));
    ASSERT_TRUE(Arrives(b, text));
    b.Drain(500ms);
    EXPECT_EQ(std::ranges::count_if(b.Events("OnReceiveText"),
                                    [&](const Json& aEvent) { return aEvent["text"]["mGuid"] == text["mGuid"]; }),
              1);
    EXPECT_FALSE(a.WaitEvent(
        "OnPeerUpdate",
        [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == second && aEvent["peer"]["mOnline"] == false; },
        0ms));
    EXPECT_TRUE(a.Events("OnPeerIdentityChanged").empty());
}

} // namespace
} // namespace E2E
