/*
 * Feeds JSON text to parseManifest and checks the exact message that comes back or, for an
 * accepted manifest, the JSON it encodes to. Each case is a fragment of object members that
 * manifestWith appends to a complete manifest, so a row states just what differs from a valid one.
 * The larger network and oauth fragments come from two builders, and such fragments can be joined
 * with a comma because each is itself a list of members.
 */
#include "apps/manifest.h"

#include "json/value.h"
#include "support/results.h"

namespace orvane::apps {
namespace {

/// A valid manifest with the members of `changes`, a JSON object without its braces, on top.
std::string manifestWith(const std::string& changes) {
    // The changes work by repetition: the defaults come first, and the parser lets a later member
    // of the same name win. With "name": "" the text holds two names and the empty one counts. The
    // defaults end in a comma, so changes must hold at least one member.
    return R"({"id": "demo", "name": "Demo", "version": "1.0.0", "developer": "Ada", "entry": "index.html", )" +
           changes + "}";
}

// The host is followed by a comma, so members can't be empty. The closing brace and bracket end a
// list of one rule.
std::string rule(const std::string& members) { return R"("network": [{"host": "api.example.com", )" + members + "}]"; }

std::string oauth(const std::string& members) {
    // Both secrets are declared along with the oauth object, so a case gets past that requirement
    // to the check it is about. A member given here overrides the address before it, as with a
    // second "tokenUrl". Cases with nothing to change pass an empty style, because the text needs
    // some member after the comma.
    return R"("secrets": ["OAUTH_CLIENT_ID", "OAUTH_CLIENT_SECRET"],
              "oauth": {"authorizeUrl": "https://id.example.com/a", "tokenUrl": "https://id.example.com/t", )" +
           members + "}";
}

// A count of zero gives an empty string: the test reads the old value before the decrement, so the
// unsigned wrap that follows is never used.
std::string repeated(size_t count, std::string_view piece) {
    std::string text;
    while (count-- > 0) text += piece;
    return text;
}

// The message depends on the order of checks as well as on the values: the row with id "a" and an
// empty name breaks two rules and must report the id. Moving a check in the parser can therefore
// change which message a row gets.
TEST(Manifest, ReportsTheFirstBrokenRule) {
    const std::string badId = "id must be lowercase letters, digits and hyphens";
    const std::string badLink = "website, support and privacy must be https addresses";
    const std::string badEntry = "entry must be an HTML file in the package";
    const std::string badAddress = "oauth addresses must be https";
    // Valid only together with oauth and without cacheSeconds; the rows below try it with both
    // conditions met and with each one broken.
    const std::string accountHeader = R"("headers": {"Authorization": "Bearer {{account:token}}"})";
    // Limits are tried at their edges. Sixty euro signs are 180 bytes yet pass as a name, so the
    // limit of 60 counts characters, and 61 letters fail. A cacheSeconds of 86400 passes and 86401
    // doesn't. Six repeated screenshots and a last one without its comma make seven, one too many;
    // the scopes are built likewise, 50 and one.
    const std::pair<std::string, std::string> cases[] = {
        {R"("ID": "a1", "version": "01.2.3", "entry": "pages/a.html", "screenshots": ["a.PNG"], "x": 1)", "no error"},
        {R"("name": ")" + repeated(60, "€") + '"', "no error"},
        {rule(R"("cacheSeconds": 86400, "headers": {"accept": "a", "Api-Version": "2"})"), "no error"},
        {rule(accountHeader) + ',' + oauth(R"("clientAuth": "basic")"), "no error"},

        {R"("id": "a", "name": "")", badId},
        {R"("id": "Demo")", badId},
        {R"("id": "demo\n")", badId},
        {R"("id": ")" + repeated(41, "a") + '"', badId},
        {R"("version": "1.2")", "version must look like 1.2.3"},
        {R"("name": ")" + repeated(61, "a") + '"', "name must be 1 to 60 characters"},
        {R"("developer": "")", "developer must be 1 to 80 characters"},
        {R"("description": ")" + repeated(501, "a") + '"', "description is over 500 characters"},
        {R"("whatsNew": ")" + repeated(501, "a") + '"', "whatsNew is over 500 characters"},
        {R"("category": "Photos")", R"(unknown category "Photos")"},
        {R"("screenshots": [)" + repeated(6, R"("a.png",)") + R"("a.png"])", "at most 6 screenshots"},
        {R"("website": "http://example.com")", badLink},
        {R"("support": "javascript:alert")", badLink},
        {R"("privacy": "https://user@example.com")", badLink},
        {R"("entry": "index.HTML")", badEntry},
        {R"("entry": "a/../index.html")", badEntry},
        {R"("entry": "/index.html")", badEntry},
        {R"("entry": "a\u0000.html")", badEntry},
        {R"("icon": "../icon.png")", "icon must be a file in the package"},
        {R"("icon": "icon.gif")", R"(bad icon "icon.gif")"},
        {R"("icon": "icon.js")", R"(bad icon "icon.js")"},
        {R"("screenshots": ["a.gif"])", R"(bad screenshot "a.gif")"},
        {R"("permissions": ["design:everything"])", R"(unknown permission "design:everything")"},
        {R"("secrets": ["api_key"])", R"(bad secret name "api_key")"},
        {R"("network": [{"host": "a.com"}, {"host": "a.com"}])", R"(bad or repeated network host "a.com")"},
        {R"("network": [{"host": "10.0.0.1"}])", R"(bad or repeated network host "10.0.0.1")"},
        {R"("network": [{"host": "a.com; script-src *"}])", R"(bad or repeated network host "a.com; script-src *")"},
        {rule(R"("cacheSeconds": 86401)"), R"(bad limits for "api.example.com")"},
        {rule(R"("perHour": -1)"), R"(bad limits for "api.example.com")"},
        {rule(R"("headers": {"Cookie": "a"})"), R"(header "Cookie" is not one an app may set)"},
        {rule(R"("headers": {"Accept": "{{secret:}}"})"), R"(header "Accept" uses undeclared secret "")"},
        {rule(R"("query": {"t": "{{account:token}}"})"), R"(query "t" is not one an app may set)"},
        {rule(R"("query": {"key": "{{secret:KEY}}"})"), R"(query "key" uses undeclared secret "KEY")"},
        {R"("links": ["localhost"])", R"(bad link host "localhost")"},
        {rule(accountHeader), R"(header "Authorization" uses {{account:token}}, which needs oauth in the manifest)"},
        {rule(R"("headers": {"Accept": "{{account:id}}"})") + ',' + oauth(R"("style": "")"),
         R"(header "Accept" uses {{account:id}}, which needs oauth in the manifest)"},
        {rule(accountHeader + R"(, "cacheSeconds": 1)") + ',' + oauth(R"("style": "")"),
         R"("api.example.com" can't use cacheSeconds with a person's own account)"},
        {oauth(R"("authorizeUrl": "https://id.example.com/a#b")"), badAddress},
        {oauth(R"("tokenUrl": "https://id.example.com:8443/t")"), badAddress},
        {oauth(R"("clientAuth": "jwt")"), R"(oauth clientAuth must be "body" or "basic")"},
        {oauth(R"("tokenFormat": "xml")"), R"(oauth tokenFormat must be "form" or "json")"},
        {oauth(R"("style": "other")"), R"(oauth style must be "instagram" if set)"},
        {oauth(R"("scopes": [)" + repeated(50, R"("a",)") + R"("a"])"), "oauth has too many scopes or params"},
        {oauth(R"("style": "")") + R"(, "secrets": ["OAUTH_CLIENT_ID"])",
         "oauth needs OAUTH_CLIENT_ID and OAUTH_CLIENT_SECRET in secrets"},
        {oauth(R"("params": {"state": "fixed"})"), R"(oauth params can't set "state")"},
    };
    // Each row is parsed on its own, and a mismatch prints its fragment and lets the remaining
    // rows run.
    for (const auto& [changes, message] : cases) {
        EXPECT_EQ(failureOf(parseManifest(manifestWith(changes))), message) << changes;
    }
}

TEST(Manifest, IsWrittenBackAsItWasUnderstood) {
    // Member names match whatever their case, so "NAME" replaces the earlier "Demo", while "extra"
    // is accepted and dropped.
    const Manifest manifest = must(parseManifest(manifestWith(R"("links": [], "extra": 1, "NAME": "Later")")));
    // The comparison is on text, so it also fixes the order of members. A list that was given
    // empty stays [], one that was left out becomes null, and a left out description or icon is an
    // empty string.
    EXPECT_EQ(
        json::encode(manifest),
        R"({"id":"demo","name":"Later","version":"1.0.0","developer":"Ada","description":"","entry":"index.html",)"
        R"("icon":"","permissions":null,"network":null,"links":[],"secrets":null})");
}

}  // namespace
}  // namespace orvane::apps
