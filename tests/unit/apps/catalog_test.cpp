/*
 * Tests which version of an app a Catalog serves, and which settings become its secrets. Apps
 * reach it from three sources: folders placed on disk before load, setRemote and setPortal.
 * Setting lookups are answered from the fixture's map.
 */
#include "apps/catalog.h"

#include <filesystem>

#include "base/files.h"
#include "support/results.h"

namespace orvane::apps {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// The declared names go into the manifest only; the app's own secrets, which hold the values, stay
// empty.
App app(std::string id, std::string version = "1.0.0", const Names& declared = {}) {
    Manifest manifest{.id = id, .name = id, .version = std::move(version), .developer = "Ada", .entry = "index.html"};
    manifest.secrets.assign(declared.begin(), declared.end());
    return {.manifest = std::move(manifest)};
}

AppsById byId(std::initializer_list<App> apps) {
    AppsById all;
    for (const App& each : apps) all[each.manifest.id] = each;
    return all;
}

class CatalogTest : public testing::Test {
protected:
    // Passing a folder lets the manifest's version disagree with where it lies. The path is
    // returned so that a test can spoil the app afterwards.
    std::string place(const App& local, const std::string& folder = "") {
        const std::string path =
            root_.path() + '/' + (folder.empty() ? local.manifest.id + '/' + local.manifest.version : folder);
        std::filesystem::create_directories(path);
        must(writeFile(path + "/manifest.json", json::encode(local.manifest)));
        must(writeFile(path + "/index.html", ""));
        return path;
    }

    Catalog load(std::string_view allowed = "all") {
        // An unknown name yields an empty string, since operator[] inserts one.
        return {root_.path(), allowed, [this](const std::string& name) { return settings[name]; }};
    }

    TextMap settings;

private:
    TemporaryFolder root_ = must(TemporaryFolder::create("apps-"));
};

// 2.0.1 is passed over because it lies in a folder named 2.0.0, and 3.0.0 because its entry page
// is gone. Of the rest 1.10.0 wins by number, though as text 1.9.0 would sort after it.
TEST_F(CatalogTest, KeepsTheNewestSoundLocalVersion) {
    place(app("demo", "1.9.0"));
    place(app("demo", "1.10.0"));
    place(app("demo", "2.0.1"), "demo/2.0.0");
    std::filesystem::remove(place(app("demo", "3.0.0")) + "/index.html");
    const Catalog catalog = load();
    EXPECT_EQ(catalog.get("demo")->manifest.version, "1.10.0");
    EXPECT_EQ(catalog.version("demo", "1.9.0"), nullptr);
}

TEST_F(CatalogTest, AHiddenAppRunsInNoVersion) {
    place(app("both", "5.0.0"));
    Catalog catalog = load("both, listed");
    catalog.setRemote(byId({app("listed", "9.0.0")}));
    // The older apps carry the default version 1.0.0.
    catalog.setPortal({.live = byId({app("both", "2.0.0"), app("listed", "2.0.0"), app("barred", "2.0.0")}),
                       .older = {app("both"), app("listed"), app("barred")},
                       .previews = byId({app("preview-1")})});

    // The local "both" hides the portal's, and with it the portal's older 1.0.0.
    EXPECT_EQ(catalog.get("both")->manifest.version, "5.0.0");
    EXPECT_EQ(catalog.version("both", "1.0.0"), nullptr);
    // The source outranks the number: the portal's 2.0.0 is served over the remote 9.0.0.
    EXPECT_EQ(catalog.get("listed")->manifest.version, "2.0.0");
    EXPECT_NE(catalog.version("listed", "1.0.0"), nullptr);
    EXPECT_EQ(catalog.get("barred"), nullptr);
    EXPECT_EQ(catalog.version("barred", "1.0.0"), nullptr);
    // A preview is served although the allowed list does not name it.
    EXPECT_NE(catalog.get("preview-1"), nullptr);
    EXPECT_EQ(catalog.list().size(), 2);
    EXPECT_EQ(catalog.own().size(), 3);
}

// Id and secret name are joined with underscores, so "photo-tool" with API_KEY and "photo" with
// TOOL_API_KEY both lead to APP_SECRET_PHOTO_TOOL_API_KEY. The local app gets it. Naming API_KEY
// twice is no rival claim, and gives one entry.
TEST_F(CatalogTest, ASettingThatTwoAppsClaimGoesOnlyToTheMoreTrusted) {
    settings = {{"APP_SECRET_PHOTO_TOOL_API_KEY", "local key"}, {"APP_SECRET_MAP_KIT_KEY", "other key"}};
    place(app("photo-tool", "1.0.0", {"API_KEY", "API_KEY"}));
    Catalog catalog = load();
    catalog.setPortal({.live = byId({app("photo", "1.0.0", {"TOOL_API_KEY"})})});
    EXPECT_THAT(catalog.get("photo-tool")->secrets, ElementsAre(Pair("API_KEY", "local key")));
    EXPECT_THAT(catalog.get("photo")->secrets, IsEmpty());

    // Two remote apps rank equally, so neither gets the contested setting; once "map" is gone,
    // "map-kit" has it.
    catalog.setRemote(byId({app("map-kit", "1.0.0", {"KEY"}), app("map", "1.0.0", {"KIT_KEY"})}));
    EXPECT_THAT(catalog.get("map")->secrets, IsEmpty());
    EXPECT_THAT(catalog.get("map-kit")->missingSecrets(), ElementsAre("APP_SECRET_MAP_KIT_KEY"));
    catalog.setRemote(byId({app("map-kit", "1.0.0", {"KEY"})}));
    EXPECT_THAT(catalog.get("map-kit")->missingSecrets(), IsEmpty());
}

TEST_F(CatalogTest, SettingsWinOverStoredKeysButNeverReachAPreview) {
    settings = {{"APP_SECRET_DEMO_KEY", "operator's"}, {"APP_SECRET_PREVIEW_1_KEY", "operator's"}};
    App live = app("demo", "2.0.0", {"KEY", "OTHER"});
    App preview = app("preview-1", "3.0.0", {"KEY"});
    live.secrets = preview.secrets = {{"KEY", "stored"}, {"OTHER", "stored"}};
    Catalog catalog = load();
    catalog.setPortal({.live = byId({live}), .older = {app("demo")}, .previews = byId({preview})});
    // The older version declares no secrets here, yet gets those of the live one: KEY from the
    // setting, OTHER as stored.
    EXPECT_THAT(catalog.version("demo", "1.0.0")->secrets,
                ElementsAre(Pair("KEY", "operator's"), Pair("OTHER", "stored")));
    EXPECT_EQ(catalog.get("preview-1")->secrets, preview.secrets);
}

}  // namespace
}  // namespace orvane::apps
