/*
 * Runs the realtime hub in process, with a small client that sends JSON through Hub::receive and
 * drains its connection's outbox into short strings to compare. Draining means that each
 * expectation covers what came since the last look, so tests often read a tab just to discard
 * earlier traffic. Time moves by a manual clock: presence lists, timeouts and ticket expiry depend
 * on the test advancing it and then calling sendDueLists or sweep. Most tests start from a room
 * that ada and bob have already joined. Others drive an Outbox directly, or use threads to check
 * locking and the order of deliveries.
 */
#include "realtime/hub.h"

#include <fmt/format.h>

#include <future>
#include <list>
#include <thread>

#include "base/text.h"
#include "support/results.h"

namespace orvane::realtime {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

const std::string secret(32, 's');
const json::Object place{{"pageId", "p"}, {"x", 1}, {"y", 2}};

// A change replaces a member of the same name, which lets a test break one field of an otherwise
// sound message.
json::Object with(json::Object members, const json::Object& changes) {
    for (const auto& [name, value] : changes) members[name] = value;
    return members;
}

/// What a socket would write next, if it is a message.
std::optional<std::string> textOf(const http::Outgoing& outgoing) {
    if (const auto* text = std::get_if<std::string>(&outgoing)) return *text;
    const auto* pieces = std::get_if<http::Pieces>(&outgoing);
    // A close frame and an empty outbox both end here as no text, which stops the loops that drain
    // an outbox.
    if (pieces == nullptr) return std::nullopt;
    std::string text;
    for (const auto& piece : pieces->texts) text += *piece;
    return text;
}

/// A browser tab in the room of design "d".
class Tab {
public:
    // The default wake does nothing, because tests pull from the outbox themselves. A new tab has
    // joined by the time its constructor returns, unless the hub refused it.
    Tab(
        Hub& hub, std::string user, std::string clientId, std::string via = "member",
        http::Wake wake = [](http::Urgency) {})
        : hub_(hub),
          conn_(hub.add(std::move(user), std::move(wake))),
          clientId_(std::move(clientId)),
          via_(std::move(via)) {
        join();
    }
    // Removes the connection without sending "leave", as a dropped socket would. A temporary Tab
    // is therefore gone at the end of its statement, which many tests rely on.
    ~Tab() { hub_.remove(*conn_); }

    /// A room ticket as `server` would issue it now.
    std::string ticket() const {
        // Expiry is the hub's present second plus 120, so tickets made at different moments of the
        // manual clock differ in age.
        const RoomTicket ticket{
            .userId = conn_->userId, .designId = "d", .via = via_, .exp = unixSeconds(hub_.clock().now()) + 120};
        return sign(secret, ticket);
    }

    void join(const std::string& ticket) { send("join", {{"ticket", ticket}}); }
    void join() { join(ticket()); }

    // The given members override the defaults, so a tab can name another tab's clientId or another
    // design.
    void send(std::string_view kind, const json::Object& members = {}) {
        hub_.receive(*conn_, json::encode(with({{"t", kind}, {"designId", "d"}, {"clientId", clientId_}}, members)));
    }

    /// What has come since the last look, each as its kind and its telling detail.
    std::vector<std::string> received() {
        std::vector<std::string> summaries;
        for (auto text = textOf(conn_->outbox.next()); text; text = textOf(conn_->outbox.next())) {
            ++frames;
            const json::Value frame = must(json::parse(*text));
            // A frame is either one message or an array of several, and both are read the same
            // way.
            for (const json::Value& message : frame.array() != nullptr ? frame.elements() : json::Array{frame}) {
                summaries.push_back(summarise(message));
            }
        }
        return summaries;
    }

    size_t frames = 0;  ///< That `received` has read.

private:
    // Starts with the event name if there is a payload, otherwise with the kind, then adds
    // whichever details are present, without quotes. People follow as clientId, or
    // clientId+callClientId for someone in a call: "presenceChanged a2+a2 b".
    static std::string summarise(const json::Value& message) {
        const json::Value& payload = message["payload"];
        std::string summary = message[payload.isNull() ? "t" : "event"].text();
        for (const auto* detail :
             {&message["reason"], &message["code"], &message["interval"], &payload["kind"], &payload["gone"]}) {
            if (!detail->isNull()) summary += ' ' + replaceAll(json::encode(*detail), "\"", "");
        }
        for (const json::Value& person : payload["collaborators"].elements()) {
            summary += ' ' + person["clientId"].text() +
                       (person["callClientId"].isNull() ? "" : '+' + person["callClientId"].text());
        }
        return summary;
    }

    Hub& hub_;
    std::shared_ptr<Conn> conn_;
    std::string clientId_, via_;
};

// Reading both tabs after a beat discards the traffic of joining, so a test starts with empty
// outboxes and the first presence list already sent.
class InARoom : public testing::Test {
protected:
    void SetUp() override {
        beat();
        ada.received();
        bob.received();
    }

    /// Lets the room's beat pass, sending the presence list that waits for it.
    void beat() {
        clock.advance(1s);
        hub.sendDueLists();
    }

    // The order of these members matters: the hub uses the clock and the tabs use the hub.
    // Destruction runs in reverse, so the tabs can still remove themselves from a living hub.
    ManualClock clock;
    Hub hub{secret, clock};
    Tab ada{hub, "ada", "a", "owner"};
    Tab bob{hub, "bob", "b"};
};

TEST(Ticket, IsValidThroughItsLastSecondAndOnlyAsSigned) {
    const std::string text = sign(secret, ConnectTicket{"ada", 100});
    // The expiry is second 100, which counts in full: 100.999 is accepted and 101 is not.
    EXPECT_TRUE(verifyConnect(secret, text, fromUnixSeconds(100) + 999ms));
    EXPECT_FALSE(verifyConnect(secret, text, fromUnixSeconds(101)));
    // Signed with the right secret, but a connect ticket must not pass for a room ticket.
    EXPECT_FALSE(verifyRoom(secret, text, Time()));
    for (const std::string& forged :
         {text + '=', text + ".x", 'f' + text.substr(1), sign("other", ConnectTicket{"ada", 100})}) {
        EXPECT_TRUE(verifyConnect(secret, forged, Time()).failedWith(errBadTicket)) << forged;
    }
}

TEST_F(InARoom, APersonIsListedOnceAndAClientIdHasOneHolder) {
    // The id is refused even to the same person while another connection holds it.
    EXPECT_THAT(Tab(hub, "ada", "a").received(), ElementsAre("hello", "error CLIENT_TAKEN"));
    // Joining again from the connection that holds the id renews it, with no new presence list.
    ada.join();
    EXPECT_THAT(ada.received(), ElementsAre("pace 50"));
    // Neither message may act for bob's tab. Together they bring one reply, and bob is still
    // listed below.
    ada.send("leave", {{"clientId", "b"}});
    ada.send("presence", {{"clientId", "b"}});
    EXPECT_THAT(ada.received(), ElementsAre("left not-joined"));

    // With the beat over, the join sends its list at once. Ada now has two tabs but one entry,
    // under the newer id.
    clock.advance(1s);
    const Tab second(hub, "ada", "a2");
    EXPECT_THAT(bob.received(), ElementsAre("presenceChanged a2 b", "pace 50"));

    std::list<Tab> crowd;
    for (int i = 0; i < 10; ++i) crowd.emplace_back(hub, std::to_string(i), std::to_string(i));
    beat();
    // Twelve people are present, as ada's two tabs count once. Five for each of the 11 others
    // gives 55, where smaller rooms stay at 50.
    EXPECT_EQ(bob.received().back(), "pace 55");
}

TEST_F(InARoom, ADroppedTabsClientIdStaysWithItsPersonWhileTheRoomRemembersIt) {
    // An optional lets the test drop this tab at a chosen moment while the room lives on.
    std::optional<Tab> away(std::in_place, hub, "bob", "bobs-tab");
    away.reset();
    ada.received();
    // Call signals for the tab would reach whoever holds its id.
    EXPECT_THAT(Tab(hub, "eve", "bobs-tab").received(), ElementsAre("hello", "error CLIENT_TAKEN"));
    EXPECT_THAT(ada.received(), IsEmpty());
    EXPECT_THAT(Tab(hub, "bob", "bobs-tab").received(), Contains("pace 50")) << "its person comes back";

    // Long after every ticket that the tab could have held, and with the room empty, the id is free.
    clock.advance(149s);
    hub.sweep();
    EXPECT_THAT(Tab(hub, "eve", "bobs-tab").received(), ElementsAre("hello", "error CLIENT_TAKEN"));
    clock.advance(2s);
    hub.sweep();
    EXPECT_THAT(Tab(hub, "eve", "bobs-tab").received(), Contains("pace 50"));
    // Ada's silent tab was removed by the sweep at 149 s, so her id has been remembered for just 2
    // s.
    EXPECT_THAT(Tab(hub, "eve", "a").received(), Contains("error CLIENT_TAKEN")) << "nor is one that timed out";
}

TEST_F(InARoom, OnePersonCannotFillItWithTabs) {
    std::list<Tab> tabs;
    // Ada's first tab and these 63 make 64, the most that one person may have. The next is
    // refused, but bob still gets in because the limit is counted per person.
    for (int i = 1; i < 64; ++i) tabs.emplace_back(hub, "ada", std::to_string(i));
    ada.received();
    EXPECT_THAT(Tab(hub, "ada", "one more").received(), ElementsAre("hello", "error TOO_MANY_CLIENTS"));
    ada.join();
    EXPECT_THAT(ada.received(), ElementsAre("pace 50")) << "a tab that is in the room can renew its ticket";
    EXPECT_THAT(Tab(hub, "bob", "one more").received(), Contains("pace 50"));
}

TEST_F(InARoom, TheSweepDropsSilenceAndStaleTickets) {
    // Joining again starts both the silence and the 120 s ticket from the present moment, so the
    // times below count from here.
    for (Tab* tab : {&ada, &bob}) {
        tab->join();
        tab->received();
    }
    // Thirty seconds of silence survive a sweep, 31 do not. Ada's message in between restarts her
    // count, so bob alone is dropped.
    clock.advance(30s);
    hub.sweep();
    ada.send("presence");
    EXPECT_THAT(ada.received(), IsEmpty());
    clock.advance(1s);
    hub.sweep();
    EXPECT_THAT(bob.received(), ElementsAre("left expired"));
    EXPECT_THAT(ada.received(), ElementsAre("presenceChanged a", "pace 50", "cursorMoved true"));

    // The sweeps now fall 150 s and 151 s after ada joined. Her ticket ran out at 120 s and is
    // tolerated for 30 s more, so the second sweep removes her. Sending before each sweep rules
    // out silence as the cause.
    for (const Duration step : {119s, 1s}) {
        EXPECT_THAT(ada.received(), IsEmpty());
        clock.advance(step);
        ada.send("presence");
        hub.sweep();
    }
    EXPECT_THAT(ada.received(), ElementsAre("left expired"));
    EXPECT_EQ(hub.stats()["rooms"], 0);
}

TEST_F(InARoom, WhatBreaksALimitIsIgnored) {
    const json::Object view = with(place, {{"w", 1}, {"h", 1}});
    const json::Object signal{{"to", "b"}, {"callId", "c"}, {"kind", "ice"}};
    // Each case holds the kind, the common members, a change that is still accepted and one that
    // is not. Where a limit has a number the two lie on either side of it, such as 800 and 801
    // characters of chat. An unknown member is accepted, and "gone" is a call signal that a client
    // may not send.
    const std::vector<std::tuple<std::string, json::Object, json::Object, json::Object>> cases{
        {"cursor", place, {{"x", -999999.5}}, {{"x", -1000000}}},
        {"cursor", place, {{"pageId", std::string(64, 'p')}}, {{"pageId", std::string(65, 'p')}}},
        {"cursor", place, {{"unknown", 1}}, {{"y", "2"}}},
        {"view", view, {{"following", "b"}}, {{"w", 0}}},
        {"view", view, {}, {{"h", nullptr}}},
        {"chat", place, {{"text", std::string(800, 't')}}, {{"text", std::string(801, 't')}}},
        {"call", signal, {{"data", std::string(16384, 'd')}}, {{"data", std::string(16385, 'd')}}},
        {"call", signal, {}, {{"kind", "gone"}}},
    };
    for (const auto& [kind, common, sound, broken] : cases) {
        clock.advance(1s);
        // The broken message goes first and the clock stands still until the sound one, which
        // shows that a refused message uses up none of the sender's allowance.
        ada.send(kind, with(common, broken));
        EXPECT_THAT(bob.received(), IsEmpty()) << json::encode(broken);
        ada.send(kind, with(common, sound));
        EXPECT_EQ(bob.received().size(), 1) << json::encode(sound);
    }
}

TEST_F(InARoom, EachKindOfTrafficHasItsPace) {
    const json::Object signal{{"to", "b"}, {"callId", "c"}, {"kind", "ice"}};
    // Each case gives the kind, its members, how many may go at one instant, and how long until
    // another may. A ring has a tighter limit than other call signals.
    const std::vector<std::tuple<std::string, json::Object, size_t, Duration>> cases{
        {"cursor", place, 1, 40ms},
        {"view", with(place, {{"w", 1}, {"h", 1}}), 1, 100ms},
        {"chat", place, 20, 1001ms},
        {"call", signal, 300, 10001ms},
        {"call", with(signal, {{"kind", "ring"}}), 1, 2s},
    };
    for (const auto& [kind, members, burst, pause] : cases) {
        // A minute clears what the case before used up, which matters because two cases share the
        // kind "call".
        clock.advance(1min);
        for (size_t i = 0; i < burst; ++i) ada.send(kind, members);
        // For a cursor: one passes at 0 ms, the next is dropped at 39 ms, and another passes at 40
        // ms.
        clock.advance(pause - 1ms);
        ada.send(kind, members);
        EXPECT_EQ(bob.received().size(), burst) << kind;
        clock.advance(1ms);
        ada.send(kind, members);
        EXPECT_EQ(bob.received().size(), 1) << kind;
    }
    // A cursor that goes away is not held to the pace, so all 70 are sent at one instant and the
    // receiver's outbox sets the limit.
    for (int i = 0; i < 70; ++i) ada.send("cursor", {{"gone", true}});
    EXPECT_EQ(bob.received().size(), Outbox::maxLossy);
}

TEST_F(InARoom, ACallHoldsSixPeopleWithOneTabEach) {
    ada.send("call", {{"to", "nobody"}, {"callId", "c"}, {"kind", "ring"}});
    EXPECT_THAT(ada.received(), ElementsAre("callSignal unavailable"));

    std::list<Tab> others;
    // Five people and ada fill the call, so bob, the seventh, is told that it is full.
    for (int i = 0; i < 5; ++i)
        others.emplace_back(hub, std::to_string(i), 'x' + std::to_string(i)).send("inCall", {{"on", true}});
    ada.send("inCall", {{"on", true}});
    bob.received();
    bob.send("inCall", {{"on", true}});
    EXPECT_THAT(bob.received(), ElementsAre("callSignal full"));

    Tab second(hub, "ada", "a2");
    // Ada's second tab takes over her own place, so a full call does not refuse it. Her first tab
    // is told that the call moved.
    second.send("inCall", {{"on", true}});
    beat();
    EXPECT_THAT(ada.received(), Contains("callSignal moved"));
    EXPECT_THAT(bob.received(), Contains(testing::StartsWith("presenceChanged a2+a2 b ")));
}

TEST_F(InARoom, RevokingEndsExactlyTheMatchingSessions) {
    Tab byLink(hub, "bob", "b2", "link");
    byLink.received();
    // Nothing matches: ada joined as "owner", the tab that came by link is bob's, and the design
    // "other" is not this room. User and way in must both fit.
    hub.revoke("d", "ada", "link");
    hub.revoke("other", "", "");
    EXPECT_THAT(byLink.received(), IsEmpty());

    // Bob's two tabs are judged by how each one joined: the one by link goes and the other stays,
    // learning that the call partner is gone.
    hub.revoke("d", "", "link");
    EXPECT_THAT(byLink.received(), ElementsAre("left access", "callSignal gone"));
    EXPECT_THAT(bob.received(), testing::AllOf(Contains("callSignal gone"), Not(Contains("left access"))));
    ada.send("chat", place);
    EXPECT_THAT(byLink.received(), IsEmpty());

    hub.revoke("d", "", "");
    EXPECT_EQ(hub.stats()["rooms"], 0);
}

TEST_F(InARoom, TheTicketsOfRevokedAccessNoLongerJoin) {
    // Issued five seconds before the revocation, and used again at the end to show that it stays
    // refused.
    const std::string held = bob.ticket();
    clock.advance(5s);
    hub.revoke("d", "bob", "");
    hub.revoke("d", "", "link");
    hub.revoke("other", "ada", "");
    EXPECT_THAT(bob.received(), ElementsAre("left access", "callSignal gone"));
    // A ticket dates only from its expiry's second, so one issued in the revocation's second may be older.
    for (const std::string& ticket : {held, bob.ticket()}) {
        bob.join(ticket);
        EXPECT_THAT(bob.received(), ElementsAre("error BAD_TICKET"));
    }
    // Eve was never in the room, yet a ticket by link from the revocation's second is refused to
    // her too.
    EXPECT_THAT(Tab(hub, "eve", "e", "link").received(), ElementsAre("hello", "error BAD_TICKET"));
    ada.received();
    ada.join();
    EXPECT_THAT(ada.received(), ElementsAre("pace 50")) << "another person's tickets still join";

    // One second later a new ticket is certainly younger than the revocation, so bob can join
    // again.
    clock.advance(1s);
    bob.join();
    EXPECT_THAT(bob.received(), ElementsAre("presenceChanged a b", "pace 50"));
    bob.join(held);
    EXPECT_THAT(bob.received(), ElementsAre("error BAD_TICKET")) << "not even to renew a session";
}

TEST_F(InARoom, ACrowdsChangesWaitForTheBeatAndASlowReaderHoldsOnlyTheLatestList) {
    std::list<Tab> crowd;
    // These joins come at the same clock time as the last list, so they wait and later go out as
    // one list.
    for (int i = 0; i < 30; ++i) crowd.emplace_back(hub, "p" + std::to_string(i), "c" + std::to_string(i));
    EXPECT_THAT(ada.received(), IsEmpty());
    clock.advance(50ms);
    hub.sendDueLists();
    EXPECT_THAT(ada.received(), IsEmpty()) << "32 tabs make the beat 64 ms";
    // At 2 ms a tab, 32 tabs make 64 ms, which 50 + 14 reaches exactly. The pace is 5 for each of
    // 31 others, 155.
    clock.advance(14ms);
    hub.sendDueLists();
    EXPECT_THAT(ada.received(), ElementsAre(testing::StartsWith("presenceChanged a b c"), "pace 155"));

    // Bob reads nothing meanwhile: each list takes the place of the one before.
    for (int i = 0; i < 29; ++i) {
        crowd.pop_back();
        clock.advance(1s);
        hub.sendDueLists();
    }
    const std::vector<std::string> seen = bob.received();
    const auto isList = [](const std::string& summary) { return summary.starts_with("presenceChanged"); };
    // Ada's tab would have read thirty lists by now; bob's outbox kept one, and it shows the room
    // as it is after the last departure.
    EXPECT_EQ(std::ranges::count_if(seen, isList), 1);
    EXPECT_THAT(seen, testing::IsSupersetOf({"presenceChanged a b c0", "pace 50"}));
}

TEST_F(InARoom, LosingAccessHangsUpEveryRemovedTabOnEveryTabThatStays) {
    std::list<Tab> guests;
    // Quotes, a backslash and an accented letter make the ids need care in JSON, which a signal
    // joined from pieces could get wrong.
    for (const std::string name : {"g\"1", "g\\2", "g\u00e93"}) guests.emplace_back(hub, "guest", name, "link");
    beat();
    ada.received();
    bob.received();
    for (Tab& guest : guests) guest.received();
    hub.revoke("d", "", "link");
    for (Tab* stays : {&ada, &bob}) {
        std::vector<std::string> signals = stays->received();
        std::erase_if(signals, [](const std::string& summary) { return !summary.starts_with("callSignal"); });
        EXPECT_EQ(signals, std::vector<std::string>(3, "callSignal gone"));
    }
    for (Tab& guest : guests) {
        std::vector<std::string> seen = guest.received();
        std::erase(seen, "cursorMoved true");  // of those removed before it
        EXPECT_THAT(seen, ElementsAre("left access", "callSignal gone"));
    }

    // What differs from one receiver to the next is put into a signal encoded once.
    Session from{.clientId = "g\"1", .ticket = {.userId = "guest", .designId = "d", .name = "Gus"}};
    for (const std::string to : {"a", "\"\\", "é\u2028"}) {
        const auto [head, tail] = addressedCallEvent(from, {"", "gone"});
        // The shared encoding, with the receiver's escaped id put between its halves, must equal
        // the text encoded for that receiver alone, byte for byte.
        EXPECT_EQ(head + jsonStringContents(to) + tail, *callEvent(from, Session{.clientId = to}, {"", "gone"}));
    }
}

TEST_F(InARoom, ARevocationOfAnySizeReachesEveryTabThatStaysInAFewFrames) {
    // More than a browser's queue holds, from people with the most tabs that they may have.
    std::list<Tab> guests;
    for (int n = 0; n < 5000; ++n)
        guests.emplace_back(hub, "guest" + std::to_string(n / 64), 'g' + std::to_string(n), "link");
    beat();
    for (Tab* stays : {&ada, &bob}) stays->received();
    hub.revoke("d", "", "link");
    for (Tab* stays : {&ada, &bob}) {
        // The read above also counted frames, so the count restarts here to cover the revocation
        // alone.
        stays->frames = 0;
        const std::vector<std::string> seen = stays->received();
        EXPECT_EQ(std::ranges::count(seen, "callSignal gone"), guests.size());
        EXPECT_THAT(seen, Contains("presenceChanged a b"));
        // With 5000 guests the bound is 78 frames, so the signals cannot have gone out one to a
        // frame.
        EXPECT_LT(stays->frames, guests.size() / 64) << "a frame holds many";
    }
    EXPECT_EQ(hub.stats()["kicked"], 0);
}

TEST(Hub, DeliversOutsideItsLock) {
    ManualClock clock;
    Hub hub(secret, clock);
    std::atomic<int> wakes = 0, blocked = 0, looking = 0;
    // A socket wakes on the thread that gave its outbox a message; it must find the hub free.
    const http::Wake probe = [&](http::Urgency) {
        ++wakes;
        // Shared with the thread, because after a timeout this function returns while the thread
        // may still have to set the promise.
        auto looked = std::make_shared<std::promise<void>>();
        // Counted before the thread starts, so that the loop at the end of the test waits for it
        // too. The thread uses the hub and these counters, which must outlive it.
        ++looking;
        std::thread([&, looked] {
            hub.stats();
            looked->set_value();
            --looking;
        }).detach();
        if (looked->get_future().wait_for(1s) != std::future_status::ready) ++blocked;
    };
    Tab watcher(hub, "watcher", "w", "member", probe);
    Tab ada(hub, "ada", "a");
    Tab guest(hub, "guest", "g", "link");
    const std::vector<std::pair<std::string, std::function<void()>>> deliveries{
        {"a presence list", [&] { Tab(hub, "bob", "b").received(); }},
        {"a cursor", [&] { ada.send("cursor", place); }},
        {"a chat bubble", [&] { ada.send("chat", place); }},
        {"an event", [&] { hub.publish({"watcher"}, {"Library", "libraryChanged", nullptr}); }},
        {"a broadcast", [&] { hub.broadcast({"Library", "libraryChanged", nullptr}); }},
        {"a reply", [&] { watcher.send("presence", {{"designId", "elsewhere"}}); }},
        {"a revocation", [&] { hub.revoke("d", "", "link"); }},
    };
    for (const auto& [name, delivery] : deliveries) {
        // Lets pace limits and the beat pass, then empties the watcher's outbox so that the
        // delivery is what wakes it.
        clock.advance(1s);
        hub.sendDueLists();
        watcher.received();
        const int before = wakes;
        delivery();
        EXPECT_GT(wakes, before) << name;
        EXPECT_EQ(blocked, 0) << name;
    }
    while (looking > 0) std::this_thread::sleep_for(1ms);
}

TEST(Hub, ALargeDeliveryLeavesTheLockAndThePosterAndKeepsEachTabsOrder) {
    ManualClock clock;
    std::vector<std::move_only_function<void()>> handedOff;
    // The third argument receives deliveries too large for the calling thread. Here they are kept
    // until the test runs them, which makes the time in between observable.
    Hub hub(secret, clock, [&](auto delivery) { handedOff.push_back(std::move(delivery)); });
    std::list<Tab> members, guests;
    for (int i = 0; i < 64; ++i) members.emplace_back(hub, "m" + std::to_string(i), "m" + std::to_string(i));
    for (int i = 0; i < 64; ++i) guests.emplace_back(hub, "g" + std::to_string(i), "g" + std::to_string(i), "link");
    Tab elsewhere(hub, "eve", "e");
    for (auto* tabs : {&members, &guests}) {
        for (Tab& tab : *tabs) tab.received();
    }
    ASSERT_THAT(handedOff, IsEmpty());

    clock.advance(1s);
    hub.revoke("d", "", "link");
    ASSERT_EQ(handedOff.size(), 1) << "what 64 tabs leaving a room of 129 cost the others is not the poster's to send";
    Tab& speaker = members.front();
    // The chat comes after the revocation, so it must not overtake the signals that are still
    // waiting.
    speaker.send("chat", place);
    EXPECT_THAT(members.back().received(), IsEmpty()) << "what the room sends next waits its turn";
    EXPECT_EQ(hub.stats()["presentClients"], 65) << "the hub is free meanwhile";

    // The vector is emptied before the delivery runs, so anything handed off meanwhile cannot
    // disturb the one that is running.
    std::exchange(handedOff, {}).front()();
    for (Tab* tab : {&speaker, &members.back()}) {
        std::vector<std::string> seen = tab->received();
        std::erase_if(seen, [](const std::string& summary) { return summary.starts_with("cursorMoved"); });
        // 64 signals, then the presence list, the pace and the chat, in that order. The pace of
        // 320 is 5 for each of 64 others.
        ASSERT_EQ(seen.size(), 64 + 3);
        EXPECT_EQ(std::ranges::count(seen, "callSignal gone"), 64);
        EXPECT_TRUE(seen[64].starts_with("presenceChanged"));
        EXPECT_THAT(std::vector(seen.end() - 2, seen.end()), ElementsAre("pace 320", "cursorChat"));
    }
    EXPECT_THAT(guests.front().received(), ElementsAre("left access", "callSignal gone"));
}

TEST(Outbox, HoldsAtMostItsBytesAlsoWhileItWritesAFrame) {
    // The text is slightly over 16 KiB but is counted as 20 KiB, the next whole 4 KiB page.
    const Message signal = share(std::string(16 * KiB + 100, 's'));
    Outbox stalled([](http::Urgency) {});
    stalled.next();
    size_t taken = 0;
    while (stalled.enqueue(signal)) ++taken;
    EXPECT_EQ(taken, Outbox::maxReliableBytes / (20 * KiB)) << "a large message holds whole pages";
    EXPECT_EQ(std::get<http::CloseFrame>(stalled.next()).status, 1013);

    Outbox writing([](http::Urgency) {});
    writing.next();
    // A single message over the limit is accepted when the outbox is empty; otherwise it could not
    // be sent at all.
    EXPECT_TRUE(writing.enqueue(share(std::string(Outbox::maxReliableBytes + 1, 'x')))) << "nothing else waits";
    EXPECT_EQ(textOf(writing.next())->size(), Outbox::maxReliableBytes + 1);
    // next has handed the large frame out, but its bytes are released only by a later call to
    // next.
    EXPECT_FALSE(writing.enqueue(signal)) << "the frame being written still counts";

    Outbox reading([](http::Urgency) {});
    reading.next();
    // Far more passes through than the outbox may hold at once, because each next releases the
    // frame before it.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(reading.enqueue(signal));
        reading.next();
    }
}

TEST(Outbox, WakesItsSocketWhenACallLeavesItAnythingToWrite) {
    int wakes = 0;
    Outbox outbox([&](http::Urgency) { ++wakes; });
    outbox.next();
    const Posting small{.message = share("{}")};
    // One more than the outbox may hold, all pointing to the same posting, so the limit on count
    // is what closes it.
    const std::vector<const Posting*> tooMany(Outbox::maxReliable + 1, &small);
    outbox.enqueueAll(tooMany);
    EXPECT_EQ(wakes, 1) << "a close is something to write";
    EXPECT_EQ(std::get<http::CloseFrame>(outbox.next()).status, 1013);
}

TEST(Outbox, MakesCopiesInFramesOfTheirSizeAndKeepsTheirPlaceInLine) {
    Outbox outbox([](http::Urgency) {});
    outbox.next();
    auto messages = std::make_shared<std::vector<Addressed>>();
    const std::string padding(40, 'p');
    // Each message is split where the receiver's id goes, so that one head and tail serve both
    // addresses.
    for (int n = 0; n < 500; ++n) messages->push_back({fmt::format(R"({{"n":{},"p":"{}","to":")", n, padding), "\"}"});
    ASSERT_TRUE(outbox.enqueue(share(R"({"before":1})")));
    ASSERT_TRUE(outbox.enqueueCopies({messages, {"a", "\\u00e9"}}));
    ASSERT_TRUE(outbox.enqueueLatest("list", share(R"({"list":1})")));

    std::vector<std::string> seen;
    size_t frames = 0;
    for (auto text = textOf(outbox.next()); text; text = textOf(outbox.next())) {
        // While the copies are under way, a list takes the place of the one that waits behind them.
        if (++frames == 1) {
            // Replaces the list queued above while it still waits, so list 1 must not appear and
            // list 2 must come last.
            ASSERT_TRUE(outbox.enqueueLatest("list", share(R"({"list":2})")));
        }
        EXPECT_LE(text->size(), Outbox::copiesPerFrame + 2 * messages->front().head.size());
        const json::Value frame = must(json::parse(*text));
        for (const json::Value& message : frame.array() != nullptr ? frame.elements() : json::Array{frame}) {
            seen.push_back(message["to"].isNull() ? json::encode(message)
                                                  : json::encode(message["n"]) + ' ' + message["to"].text());
        }
    }
    EXPECT_GT(frames, 2) << "the copies take several";
    // One message before, 500 messages for two addresses each, and one list: 1002.
    ASSERT_EQ(seen.size(), 1 + 2 * 500 + 1);
    EXPECT_EQ(seen.front(), R"({"before":1})");
    EXPECT_THAT(std::vector(seen.begin() + 1, seen.begin() + 5), ElementsAre("0 a", "0 é", "1 a", "1 é"));
    EXPECT_EQ(seen[2 * 500], "499 é");
    EXPECT_EQ(seen.back(), R"({"list":2})");
}

TEST(Hub, EndsEmptyAfterChurnFromManyThreads) {
    ManualClock clock;
    Hub hub(secret, clock);
    std::vector<std::jthread> threads;
    for (int number = 0; number < 6; ++number) {
        threads.emplace_back([&, number] {
            for (int round = 0; round < 200; ++round) {
                // Three users and four client ids among six threads make tabs collide on purpose,
                // so joins are refused, taken over and revoked in changing orders.
                Tab tab(hub, std::to_string(number % 3), std::to_string(round % 4));
                tab.send(round % 2 == 0 ? "leave" : "cursor", place);
                // The clock is shared, so the steps of all six threads add up and sweeps find
                // silent tabs and old tickets.
                clock.advance(11s);
                if (number == 0) hub.sweep();
                if (number == 1) hub.revoke("d", "2", "");
                if (number == 2) hub.renameUser("1", "new");
                if (number == 3) hub.broadcast({"Library", "libraryChanged", nullptr});
                if (number == 4) hub.sendDueLists();
                tab.received();
            }
        });
    }
    // Destroying the jthreads joins them, so the counts below are read when no tab is left.
    threads.clear();
    EXPECT_EQ(hub.stats()["rooms"], 0);
    EXPECT_EQ(hub.stats()["connections"], 0);
}

}  // namespace
}  // namespace orvane::realtime
