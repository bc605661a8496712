/*
 * Sends a text in each direction between two peers in separate namespaces and follows it by its
 * GUID through the events of both sides. The result of SendText supplies the GUID and the text
 * that later events must repeat. Status and IndexOf turn the recorded lines of a peer into
 * positions, so that the order of events can be checked after they have arrived. A READ status
 * then goes back for the first text, and a final count shows that no status was lost or repeated.
 */
#include <string>
#include <utility>

#include "e2e/PeerTest.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;

using TextTest = PeerTest;

// The position of the first line that aMatch accepts; the number of lines when there is none.
std::size_t IndexOf(const PeerProcess& aPeer, const std::function<bool(const Json&)>& aMatch) {
    const auto& lines = aPeer.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (aMatch(lines[i])) {
            return i;
        }
    }
    // The size is past every real position, so a missing line also fails a "less than the number
    // of lines" check.
    return lines.size();
}

std::function<bool(const Json&)> Status(const Json& aGuid, const std::string& aType) {
    // Both values are copied, because aType is often a temporary made from a literal and the
    // returned function may outlive it.
    return [aGuid, aType](const Json& aLine) {
        // The event name is tested first: results have no "status", and indexing a const Json by a
        // missing key is undefined.
        return aLine.value("event", "") == "OnChangeMessageStatus" && aLine["status"]["mGuid"] == aGuid &&
               aLine["status"]["mType"] == aType;
    };
}

TEST_F(TextTest, TextsGoBothWaysWithTheWholeStatusSequence) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    PeerProcess b(spaces, 1);
    // A fatal failure inside Meet only returns from Meet; the macro makes it end this test too.
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));

    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        SCOPED_TRACE(from->Address() + " -> " + to->Address());
        // The newline and the quotes must survive a protocol that is itself made of JSON lines.
        const std::string body = "hello from " + from->Address() + ", ünïcödé and \"quotes\"\n";
        const auto text = from->Call(Json{{"command", "SendText"}, {"ip", to->Address()}, {"text", body}});
        const auto guid = text["mGuid"];
        EXPECT_EQ(text["mText"], body);

        const auto received =
            to->WaitEvent("OnReceiveText", [&](const Json& aEvent) { return aEvent["text"]["mGuid"] == guid; });
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)["text"], text);
        EXPECT_EQ((*received)["peer"]["mIp"], from->Address());

        // DELIVERED and SENT are both required, but their order relative to each other is left
        // open.
        ASSERT_TRUE(from->WaitEvent("OnChangeMessageStatus", Status(guid, "DELIVERED")));
        ASSERT_TRUE(from->WaitEvent("OnChangeMessageStatus", Status(guid, "SENT")));
        const auto sent =
            from->WaitEvent("OnSendText", [&](const Json& aEvent) { return aEvent["text"]["mGuid"] == guid; });
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)["text"], text);
        EXPECT_EQ((*sent)["peer"]["mIp"], to->Address());

        // SENDING when it went out; OnSendText and SENT only after the receiver's ACK.
        const auto sending = IndexOf(*from, Status(guid, "SENDING"));
        const auto sentText = IndexOf(*from, [&](const Json& aLine) {
            return aLine.value("event", "") == "OnSendText" && aLine["text"]["mGuid"] == guid;
        });
        const auto sentStatus = IndexOf(*from, Status(guid, "SENT"));
        EXPECT_LT(sending, sentText);
        EXPECT_LT(sentText, sentStatus);
        // This closes the chain: with SENDING < OnSendText < SENT < size, all three were found.
        // Without a SENT among 12 lines the check would be 12 < 12 and fail.
        EXPECT_LT(sentStatus, from->Lines().size());
        const auto delivered = from->WaitEvent("OnChangeMessageStatus", Status(guid, "DELIVERED"));
        EXPECT_EQ((*delivered)["peer"]["mIp"], to->Address());
    }

    // The receiver of the first text reports it read.
    const auto first = a.Events("OnSendText").at(0)["text"]["mGuid"];
    b.Call(Json{{"command", "UpdateMessageStatus"},
                {"ip", a.Address()},
                {"status", Json{{"mGuid", first}, {"mType", "READ"}}}});
    const auto read = a.WaitEvent("OnChangeMessageStatus", Status(first, "READ"));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["peer"]["mIp"], b.Address());
    // The sender of a status sees it too, naming the peer it went to.
    const auto own = b.WaitEvent("OnChangeMessageStatus", Status(first, "READ"));
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)["peer"]["mIp"], a.Address());

    // Late or repeated events get time to come in, or the counts below could miss a duplicate.
    a.Drain(300ms);
    b.Drain(300ms);
    for (const auto* type : {"SENDING", "SENT", "DELIVERED", "READ"}) {
        std::size_t count = 0;
        for (const auto& event : a.Events("OnChangeMessageStatus")) {
            // The comparison adds 0 or 1, so a lost status ends at 0 and a repeated one at 2.
            count += event["status"]["mGuid"] == first && event["status"]["mType"] == type;
        }
        EXPECT_EQ(count, 1u) << type;
    }
    EXPECT_TRUE(a.Events("OnError").empty());
    EXPECT_TRUE(b.Events("OnError").empty());
}

} // namespace
} // namespace E2E
