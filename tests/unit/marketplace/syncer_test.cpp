/*
 * Runs the marketplace follower against a local HTTP server that plays a signed feed, and checks
 * what reaches the catalog and the cache. In the fixture, offer() puts up a package, publish()
 * signs an index of entries, and sync() makes one pass and returns its failure, or "no error". An
 * app is listed only after all three, in that order. Catalog, cache and follower keep their state
 * between passes while the test changes the feed. The last tests check packages and feed addresses
 * without a server.
 */
#include "marketplace/syncer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/crypto.h"
#include "base/files.h"
#include "base/text.h"
#include "marketplace/signature.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane::marketplace {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The first test vector of RFC 8032.
const std::string publicKey = must(decodeHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
// The secret half followed by the public key, 64 bytes in all, which is the form handed to
// signBytes.
const std::string privateKey =
    must(decodeHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")) + publicKey;

class SyncerTest : public testing::Test {
protected:
    /// Offers a package of the app whose page holds `page`, and gives its entry for an index.
    IndexEntry offer(const std::string& id, const std::string& page = "first") {
        // The digest is taken from the very bytes served, so entry and package agree until a test
        // changes one of them. Offering the same id again replaces the package at the same path,
        // while an entry returned earlier keeps its old digest.
        const apps::Manifest manifest{.id = id, .name = id, .version = "1.0.0", .developer = "Ada", .entry = "a.html"};
        const TemporaryFolder folder = must(TemporaryFolder::create("app-"));
        must(writeFile(folder.path() + "/manifest.json", json::encode(manifest)));
        must(writeFile(folder.path() + "/a.html", page));
        const std::string package = must(zipPackage(folder.path()));
        serve("packages/" + id + "/1.0.0.zip", package);
        return {manifest, sha256Hex(package)};
    }

    void publish(std::vector<IndexEntry> entries, int64_t schema = feedSchema) {
        // The signature covers exactly these bytes, so a later change to index.json alone makes it
        // invalid.
        const std::string index = json::encode(Index{schema, std::move(entries)});
        serve("index.json", index);
        serve("index.sig", signBytes(privateKey, index));
    }

    void serve(const std::string& path, std::string bytes) {
        // Pairs with the lock in the feed's handler, which reads the same map.
        const std::lock_guard lock(mutex_);
        served_["/api/marketplace/v1/" + path] = std::move(bytes);
    }

    /// One pass of the same follower each time, as by the server's task.
    std::string sync() {
        // Built on the first call, so a test can prepare `cacheRoot` beforehand, and kept
        // afterwards, so what one pass leaves in the follower is there for the next.
        if (!syncer_) syncer_.emplace(catalog, "http://" + feed_.address(), publicKey, cacheRoot);
        return failureOf(syncer_->sync({}));
    }

    apps::Names listed() const {
        apps::Names ids;
        for (const auto& app : catalog.list()) ids.push_back(app->manifest.id);
        return ids;
    }

    const TemporaryFolder scratch = must(TemporaryFolder::create("marketplace-"));
    // Only a path: the folder does not exist until the first sync makes it or a test puts
    // something in its place.
    const std::string cacheRoot = scratch.path() + "/cache";
    // With an empty folder path the catalog has no apps of its own, so what listed() returns came
    // through the feed.
    apps::Catalog catalog{"", "all", [](const std::string&) { return ""; }};

private:
    // This and `served_` are declared before `feed_` and so outlive it, since the server's handler
    // uses both.
    std::mutex mutex_;
    apps::TextMap served_;
    TestServer feed_{[this](http::Request& request, http::Response& response) {
        const std::lock_guard lock(mutex_);
        // Looking up an unknown path adds an empty entry, and an empty body is answered with 404.
        // Serving "" is therefore how a test withdraws a file.
        response.body = served_[request.path];
        if (response.body.empty()) response.notFound();
    }};
    // Declared last and so destroyed first, before the server and the catalog that it works with.
    std::optional<Syncer> syncer_;
};

TEST_F(SyncerTest, ABadFeedKeepsTheOldSet) {
    publish({offer("one")});
    ASSERT_EQ(sync(), "no error");

    // The old signature is still in place and no longer fits the new bytes.
    serve("index.json", R"({"schema":1,"apps":[]})");
    EXPECT_EQ(sync(), "the feed's signature is not valid");
    serve("index.sig", "short");
    EXPECT_EQ(sync(), "the feed's signature is not valid");
    serve("index.sig", "");
    EXPECT_THAT(sync(), testing::MatchesRegex("feed signature: http.*index.sig: status 404"));
    // One byte over 4 MiB. The signature is still withdrawn from the step before, so this error
    // shows that the index is fetched first and refused for its size alone.
    serve("index.json", std::string(4 * MiB + 1, ' '));
    EXPECT_EQ(sync(), "response too large");
    // Properly signed, so the refusal comes from the schema and not from the signature.
    publish({}, 2);
    EXPECT_EQ(sync(), "unsupported feed (schema 2, 0 apps)");
    publish(std::vector(201, offer("two")));
    EXPECT_EQ(sync(), "unsupported feed (schema 1, 201 apps)");
    // After every failure above, the app from the first pass is still listed.
    EXPECT_THAT(listed(), ElementsAre("one"));
}

TEST_F(SyncerTest, ABadPackageDropsOnlyItsApp) {
    publish({offer("changed"), offer("dropped"), offer("tampered")});
    ASSERT_EQ(sync(), "no error");

    // The entry holds the digest of "second", and the next call replaces the served package with
    // "planted", so the two disagree.
    const IndexEntry tampered = offer("tampered", "second");
    offer("tampered", "planted");
    // Offers one app's package under another's name: the entry says `other` 2.0.0, but the bytes
    // served there are the package of `dropped`. The digest comes from a fresh zip of the same
    // files, so it fits only as long as zipPackage gives equal bytes for equal files. What is left
    // to refuse is the manifest inside.
    IndexEntry disguised = offer("other");
    disguised.manifest.version = "2.0.0";
    serve("packages/other/2.0.0.zip", must(zipPackage(catalog.get("dropped")->dir)));
    disguised.sha256 = offer("dropped").sha256;
    // With this id, a path built from it would lead out of the cache folder.
    IndexEntry escaping = offer("escaping");
    escaping.manifest.id = "../escaping";
    // `dropped` is not in this index, so it goes because the feed no longer names it. `changed`
    // keeps its version but has a new digest.
    publish({tampered, disguised, escaping, offer("changed", "second")});

    // Refused packages do not fail the pass. `tampered` disappears altogether, although its
    // earlier package was good.
    ASSERT_EQ(sync(), "no error");
    ASSERT_THAT(listed(), ElementsAre("changed"));
    // The new content shows that a changed digest is enough to replace a package, even under the
    // same version.
    EXPECT_EQ(must(catalog.get("changed")->file("a.html")), "second");
}

// The task syncs every few minutes, and a package that stays refused must not fill the log.
TEST_F(SyncerTest, LogsARefusedPackageOnceForEachReason) {
    const IndexEntry fine = offer("refused");
    IndexEntry tampered = fine;
    tampered.sha256 = std::string(64, '0');
    // The log goes to standard output, so it is captured from here until it is read below.
    testing::internal::CaptureStdout();
    // The first two passes log one line between them. The accepted entry then ends that refusal,
    // so the same reason is logged once more on the fourth pass and not on the fifth.
    for (const IndexEntry& entry : {tampered, tampered, fine, tampered, tampered}) {
        publish({entry, offer("one")});
        ASSERT_EQ(sync(), "no error");
    }
    // The package is withdrawn and its entry given a digest that no earlier package had, so a
    // cached copy cannot stand in and the fetch meets the 404. That is a new reason and gives the
    // third line; the second pass adds none.
    serve("packages/refused/1.0.0.zip", "");
    publish({IndexEntry{fine.manifest, std::string(64, '1')}, offer("one")});
    ASSERT_EQ(sync(), "no error");
    ASSERT_EQ(sync(), "no error");

    std::istringstream lines(testing::internal::GetCapturedStdout());
    std::vector<std::string> reasons;
    for (std::string line; std::getline(lines, line);) {
        // Matching the exact start of the message keeps other log lines out and leaves only the
        // reason, still in its quotes.
        const std::string_view prefix = "msg=\"marketplace package left out\" id=refused err=";
        if (const size_t at = line.find(prefix); at != std::string::npos)
            reasons.push_back(line.substr(at + prefix.size()));
    }
    EXPECT_THAT(reasons, ElementsAre("\"digest does not match the feed\"", "\"digest does not match the feed\"",
                                     testing::EndsWith("refused/1.0.0.zip: status 404\"")));
    EXPECT_THAT(listed(), ElementsAre("one"));
}

// As by an older server, which took files that are never served.
TEST_F(SyncerTest, UnpacksAgainACachedPackageThatBreaksTheRules) {
    publish({offer("one")});
    ASSERT_EQ(sync(), "no error");
    const std::string planted = catalog.get("one")->dir + "/big.json";
    // One byte over the limit for a file, placed in the folder that the catalog already serves
    // from.
    must(writeFile(planted, std::string(apps::maxFileSize + 1, ' ')));

    // The index has not changed, yet the cached folder is checked again. It is unpacked anew and
    // not merely refused, so the app stays listed and the extra file is gone.
    ASSERT_EQ(sync(), "no error");
    EXPECT_THAT(listed(), ElementsAre("one"));
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(SyncerTest, RefusesACacheThatOthersCouldFill) {
    publish({offer("one")});
    // The link leads to a folder that does exist, so the refusal is of the link itself. Removing
    // it below leaves its target alone.
    std::filesystem::create_directory_symlink(scratch.path(), cacheRoot);
    EXPECT_THAT(sync(), HasSubstr("open " + cacheRoot));
    std::filesystem::remove(cacheRoot);

    std::filesystem::create_directory(cacheRoot);
    // Mode 0775 lets the group write, which is refused. With 0755 others can only read, so the
    // folder is accepted, and the pass then narrows it to its owner alone.
    ASSERT_EQ(chmod(cacheRoot.c_str(), 0775), 0);
    EXPECT_THAT(sync(), HasSubstr("not private"));
    ASSERT_EQ(chmod(cacheRoot.c_str(), 0755), 0);
    EXPECT_EQ(sync(), "no error");
    EXPECT_EQ(std::filesystem::status(cacheRoot).permissions(), std::filesystem::perms::owner_all);

    // Only root can give a folder away; for anyone else "/" is someone else's.
    const bool givenAway = chown(cacheRoot.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
    // The cache is opened directly here because sync() would use `cacheRoot` in either case.
    EXPECT_THAT(failureOf(PackageCache::open(givenAway ? cacheRoot : "/")), HasSubstr("not private"));
}

// The same folder, read from APPS_DIR and packed as an upload, passes or fails for the same reason.
TEST(NamedFiles, AreCheckedAlikeInAFolderAndInAZip) {
    const std::string png = "\x89PNG\r\n\x1a\n";
    // Together with the PNG signature this makes exactly the largest file allowed; the third kind
    // of failure below adds a single byte to it.
    const std::string wholeFile(apps::maxFileSize - png.size(), 'x');
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";
    struct Case {
        std::string icon, iconBytes, shot, shotBytes, reason;
    };
    // `%s` stands for the word that names the container, and an empty reason means that the
    // package passes. An icon with a name but no bytes is never written, which makes it the
    // missing file. A few leading bytes are enough for a type: three make a JPEG. In the WebP row
    // the icon is in order, so the blame falls on the screenshot, a PNG named .jpg.
    const std::vector<Case> cases{
        {"icon.png", png + wholeFile, "s.svg", svg, ""},
        {"", "", "s.jpg", "\xff\xd8\xff", ""},
        {"icon.png", "", "s.svg", svg, "icon.png is named in the manifest but is not in the %s"},
        {"icon.png", png + wholeFile + 'x', "s.svg", svg, "icon.png is over 16 MiB, the most that a file may hold"},
        {"icon.png", "GIF89a", "s.svg", svg, "icon.png does not hold the image/png that its name says"},
        {"icon.webp", "RIFF0000WEBPVP8 ", "s.jpg", png, "s.jpg does not hold the image/jpeg that its name says"},
        {"", "", "s.svg", "<html></html>", "s.svg does not hold the image/svg+xml that its name says"},
    };
    for (const Case& each : cases) {
        const TemporaryFolder root = must(TemporaryFolder::create("apps-"));
        // The catalog looks for an app under its id and then its version, so the folder follows
        // the manifest.
        const std::string folder = root.path() + "/tool/1.0.0";
        std::filesystem::create_directories(folder);
        const apps::Manifest manifest{.id = "tool",
                                      .name = "Tool",
                                      .version = "1.0.0",
                                      .developer = "Ada",
                                      .screenshots = {each.shot},
                                      .entry = "a.html",
                                      .icon = each.icon};
        must(writeFile(folder + "/manifest.json", json::encode(manifest)));
        must(writeFile(folder + "/a.html", ""));
        must(writeFile(folder + '/' + each.shot, each.shotBytes));
        if (!each.iconBytes.empty()) must(writeFile(folder + '/' + each.icon, each.iconBytes));

        const apps::Catalog catalog(root.path(), "all", [](const std::string&) { return ""; });
        // The catalog gives no reason here, only whether the app is there, so just the zip's
        // message is compared word for word.
        EXPECT_EQ(catalog.get("tool") == nullptr, !each.reason.empty()) << each.reason;
        const std::string fromZip = replaceAll(each.reason, "%s", "zip");
        EXPECT_EQ(failureOf(readPackage(must(zipPackage(folder)))), fromZip.empty() ? "no error" : fromZip);
    }
}

TEST(FeedAddress, IsHttpsUnlessOnThisMachine) {
    // Plain http is accepted for the loopback address. Slashes at the end are dropped, so a path
    // can be added without doubling them.
    EXPECT_EQ(must(parseFeedAddress("http://127.0.0.1:8080/base//")), "http://127.0.0.1:8080/base");
    // The host only begins with "localhost", so the whole host has to be compared and not its
    // start.
    EXPECT_EQ(failureOf(parseFeedAddress("http://localhost.example.com")), "MARKETPLACE_URL must be https");
    // A user name in the address is refused even over https, and so is an address without a
    // scheme.
    EXPECT_EQ(failureOf(parseFeedAddress("https://user@example.com")), "bad MARKETPLACE_URL");
    EXPECT_EQ(failureOf(parseFeedAddress("example.com")), "bad MARKETPLACE_URL");
}

}  // namespace
}  // namespace orvane::marketplace
