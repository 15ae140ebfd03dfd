/*
 * Exercises a hub for audience questions and a hub for remote control, both on a clock moved by
 * hand, so expiry needs no waiting. Each fixture starts one session for "ada" before the test body
 * runs, and that session counts towards the limits tested. The presenter acts through a name and
 * the session's id, the audience and the phones through its secret.
 */
#include "live/live_hub.h"
#include "live/remote_hub.h"
#include "support/results.h"

namespace orvane::live {
namespace {

using testing::HasSubstr;

// The members' order matters: `hub` is built on `clock`, and `keys` comes from a session started
// on `hub`.
struct Questions : testing::Test {
    ManualClock clock;
    LiveHub hub{clock};
    const SessionKeys keys = must(hub.start("ada", "Talk"));
};

TEST_F(Questions, BelongToTheirPresenter) {
    // A stranger gets an inactive state and not an error, and changes nothing: the join below
    // still succeeds and still finds anonymous questions allowed.
    EXPECT_FALSE(hub.update("eve", keys.id, false).active);
    hub.end("eve", keys.id);
    // A secret may be typed in lower case and with separators; the " - " put in after four
    // characters is ignored.
    EXPECT_TRUE(must(hub.join(toLower(keys.secret).insert(4, " - "), "p")).allowAnonymous);

    // With the fixture's session this makes 20, the most that one presenter may hold. "eve" has a
    // count of her own, and ending one session makes room for another.
    for (int i = 1; i < 20; ++i) must(hub.start("ada", ""));
    EXPECT_THAT(failureOf(hub.start("ada", "")), HasSubstr("Too many live sessions"));
    must(hub.start("eve", ""));
    hub.end("ada", keys.id);
    EXPECT_THAT(failureOf(hub.ask(keys.secret, "p", "", "?")), HasSubstr("has ended"));
    must(hub.start("ada", ""));
}

TEST_F(Questions, AreBounded) {
    // 300 characters but 600 bytes, so accepting it in the loop below shows that the limit counts
    // characters. One more letter makes 301.
    const std::string longest = replaceAll(std::string(300, 'e'), "e", "é");
    EXPECT_THAT(failureOf(hub.ask(keys.secret, "p", "", longest + "e")), HasSubstr("1 to 300"));
    EXPECT_THAT(failureOf(hub.ask(keys.secret, "p", "", " \n")), HasSubstr("1 to 300"));
    EXPECT_THAT(failureOf(hub.ask(keys.secret, "p", std::string(41, 'n'), "?")), HasSubstr("40 characters"));

    // The loop includes 5000, so 5001 devices join, and the count still reads 5001 after "asker"
    // has sent questions.
    for (int i = 0; i <= 5000; ++i) must(hub.join(keys.secret, std::to_string(i)));
    for (int i = 0; i < 500; ++i) must(hub.ask(keys.secret, "asker", "", longest));
    EXPECT_THAT(failureOf(hub.ask(keys.secret, "late", "", "?")), HasSubstr("FULL"));
    const LiveState state = hub.state("ada", keys.id);
    EXPECT_EQ(state.participants, 5001);
    EXPECT_EQ(state.questions.size(), 500);
}

TEST_F(Questions, AreSweptByTheNextStartOnceIdle) {
    const SessionKeys idle = must(hub.start("ada", ""));
    clock.advance(13h);
    // Joining renews this session, while `idle` has been untouched for 13 hours. The start by
    // "eve" then sweeps it, although it belongs to "ada".
    must(hub.join(keys.secret, "p"));
    must(hub.start("eve", ""));
    EXPECT_TRUE(hub.state("ada", keys.id).active);
    EXPECT_FALSE(hub.join(idle.secret, "p"));
}

struct Remote : testing::Test {
    RemoteSync sync(const Slide& shown) { return hub.sync("ada", keys.id, shown); }
    RemoteState poll(const std::string& device = "phone") { return must(hub.poll(keys.secret, device)); }
    Result<int64_t> tap(std::string_view kind) { return hub.command(keys.secret, "phone", kind, ""); }

    ManualClock clock;
    RemoteHub hub{clock};
    const SessionKeys keys = must(hub.start("ada", "Talk")).keys;
};

TEST_F(Remote, ThePhonesPageHoldsUntilItsCommandsAreCollected) {
    // Pages count from 0 and are kept in range: -3 becomes 0, and later 7 of 5 becomes 4. With no
    // pages, both taps stay at 0.
    sync({.page = -3, .pages = 0});
    EXPECT_EQ(must(tap("next")), 0);
    EXPECT_EQ(must(tap("prev")), 0);
    // This sync collects the two taps, so the page it reports was set before they were carried
    // out, and the phone stays at 0. The next sync finds nothing to collect and moves it.
    EXPECT_EQ(sync({.page = 7, .pages = 5}).commands.size(), 2);
    EXPECT_EQ(poll().page, 0);
    // The notes come to 20'001 bytes. The cut falls before the two-byte é and not inside it,
    // leaving 19'999.
    sync({.page = 7, .pages = 5, .notes = std::string(19'999, 'n') + "é", .paused = true});
    EXPECT_EQ(poll().page, 4);
    EXPECT_EQ(poll().notes.size(), 19'999);
    EXPECT_THAT(failureOf(tap("first")), HasSubstr("PAUSED"));
}

TEST_F(Remote, CommandsAndDevicesAreBounded) {
    for (int i = 0; i < 60; ++i) poll(std::to_string(i));
    // One tap more than the queue holds: the oldest, with id 1, is dropped, and 50 are left.
    for (int i = 0; i < 51; ++i) must(tap("next"));
    const RemoteSync collected = sync({});
    EXPECT_EQ(collected.connected, 51);
    ASSERT_EQ(collected.commands.size(), 50);
    EXPECT_EQ(collected.commands.front().id, 2);

    // At the final sync device "0" was last heard 6 seconds ago and the others 12, so only "0"
    // still counts as connected.
    clock.advance(6s);
    poll("0");
    clock.advance(6s);
    EXPECT_EQ(sync({}).connected, 1);
}

TEST_F(Remote, SessionsBelongToTheirPresenterAndLastADay) {
    hub.stop("eve", keys.id);
    EXPECT_FALSE(hub.sync("eve", keys.id, {}).active);
    for (int i = 1; i < 10; ++i) must(hub.start("ada", ""));
    // A session lives through its 24th hour and ends one second later. The sync just before does
    // not prolong it, and its end also frees a place for a new start.
    clock.advance(24h);
    EXPECT_TRUE(sync({}).active);
    EXPECT_THAT(failureOf(hub.start("ada", "")), HasSubstr("Too many remote sessions"));

    clock.advance(1s);
    EXPECT_FALSE(sync({}).active);
    EXPECT_FALSE(hub.poll(keys.secret, "phone"));
    EXPECT_FALSE(tap("next"));
    must(hub.start("ada", ""));
}

}  // namespace
}  // namespace orvane::live
