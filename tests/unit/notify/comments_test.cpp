/*
 * Checks two decisions behind comment mail: whether a text mentions a given person, and which
 * kinds of comment a pair of settings lets through.
 */
#include <gtest/gtest.h>

#include "notify/comment_settings.h"
#include "notify/mentions.h"

namespace orvane::notify {
namespace {

TEST(Mentions, NeedAWholeNameOrAddressAfterTheAtSign) {
    const auto mentionsZoe = [](std::string_view text) {
        return Mentions(text).includePerson("Zoë van Dijk", "zvd@example.com");
    };
    // The first name is enough, in any case, and a near miss such as @Zoëlle does not end the
    // search.
    for (const char* text : {"@Zoë", "ask @ZOË.", "@zoë van dijk!", "@ZVD@example.com, look", "@Zoëlle and @Zoë"}) {
        EXPECT_TRUE(mentionsZoe(text)) << text;
    }
    // A letter of any script or a digit continues the name, and a longer address is a different
    // one.
    for (const char* text : {"", "Zoë", "@ Zoë", "@Zoëlle", "@Zoë2", "@Zoëж", "@van", "@zvd@example.community"}) {
        EXPECT_FALSE(mentionsZoe(text)) << text;
    }
    EXPECT_FALSE(Mentions("meet @ noon").includePerson("", "zvd@example.com"));
}

TEST(CommentSettings, DecideWhichKindsAreMailed) {
    using enum Level;
    // The second level, where set, replaces the first, but a first level of none silences
    // everything. {all, none} still mails mentions.
    const std::pair<CommentSettings, std::string> cases[] = {
        {{}, "mention reply "},    {{all, std::nullopt}, "mention reply comment "}, {{all, mentions}, "mention reply "},
        {{all, none}, "mention "}, {{mentions, all}, "mention reply comment "},     {{none, all}, ""},
    };
    for (const auto& [settings, expected] : cases) {
        std::string mailed;
        for (const CommentKind kind : {CommentKind::mention, CommentKind::reply, CommentKind::comment}) {
            if (wantsCommentEmail(settings, kind)) mailed.append(nameOf(kind)).append(" ");
        }
        EXPECT_EQ(mailed, expected);
    }
}

}  // namespace
}  // namespace orvane::notify
