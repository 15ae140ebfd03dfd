/*
 * Checks how settings are read from environment variables, from settings files that fill the gaps,
 * and from cgroup files and byte counts for the memory limit. Most tests go through loadWith,
 * which sets the variables, loads and unsets them again, so the cases share the process's
 * environment but not each other's values. Refusals are compared by the start of their message,
 * which names the setting at fault.
 */
#include "config/config.h"

#include <fmt/core.h>

#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/process.h"
#include "config/environment.h"
#include "memlimit/memlimit.h"
#include "support/results.h"

namespace orvane::config {
namespace {

using Settings = std::map<std::string, std::string>;

// The settings are taken by value because defaults are added to them. A case that gives its own
// S3_SECRET_KEY or SESSION_SECRET keeps it, since emplace leaves an existing key alone.
Result<Config> loadWith(Settings settings) {
    settings.emplace("S3_SECRET_KEY", "secret");
    // The space is the 32nd character and makes the secret just long enough, since 31 are refused
    // below. It shows that secrets are not trimmed before their length is checked.
    settings.emplace("SESSION_SECRET", std::string(31, 's') + ' ');
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    auto config = load();
    // Without this a variable from one case would reach the next. It runs after a refused load
    // too, because load returns its failure. Any value the variable had before the test is gone as
    // well.
    for (const auto& [name, value] : settings) unsetenv(name.c_str());
    return config;
}

TEST(Config, NormalisesWhatItReads) {
    const Config config = must(loadWith({{"PUBLIC_URL", " HTTPS://orvane.example// "},
                                         {"DEVELOPER_URL", "https://orvane.example:8443/"},
                                         {"TRUST_PROXY", "TRUE"},
                                         {"CUSTOM_DOMAIN_TARGET", "Sites.Example."},
                                         {"SITES_DOMAIN", " Example-Sites.COM. "},
                                         {"ASK_QUENTI_PROVIDER", "OpenAI"},
                                         {"ASK_QUENTI_MODEL", "m"},
                                         {"ASK_QUENTI_BASE_URL", "http://gateway/v1/"},
                                         {"IMAGE_GENERATION_API_KEY", "stray"}}));
    // Spaces and trailing slashes go, but the case of the scheme stays as given.
    EXPECT_EQ(config.publicUrl, "HTTPS://orvane.example");
    // LIVE_URL is not set, so this comes from PUBLIC_URL, here with a lower-case scheme.
    EXPECT_EQ(config.liveUrl, "https://orvane.example");
    EXPECT_TRUE(config.cookieSecure);
    // The value "TRUE" does not switch this on: unlike the provider's name, it is not read without
    // regard to case.
    EXPECT_FALSE(config.trustProxy);
    EXPECT_EQ(config.siteDomainTarget, "sites.example");
    EXPECT_EQ(config.sitesDomain, "example-sites.com");
    // With neither REALTIME_URL nor REALTIME_SECRET given, the session's secret serves for both.
    EXPECT_EQ(config.realtimeSecret, config.sessionSecret);
    EXPECT_EQ(config.askQuenti.provider, "openai");
    EXPECT_EQ(config.askQuenti.baseUrl, "http://gateway/v1");
    // A key without a provider is left over, not an error, and enables nothing.
    EXPECT_FALSE(config.imageGeneration.enabled());
}

// Each row breaks one rule and must be told which setting to change. Where a value is quoted it is
// the normalised one: "localhost:8080/" comes back without its slash and "Other" as "other".
TEST(Config, NamesTheBadSetting) {
    const std::vector<std::pair<Settings, std::string>> cases{
        {{{"S3_SECRET_KEY", " "}}, "S3_SECRET_KEY is required"},
        {{{"SMTP_FROM", "nobody"}}, "SMTP_FROM must be an email address like"},
        {{{"PUBLIC_URL", "localhost:8080/"}}, R"(PUBLIC_URL must be an absolute http(s) URL, got "localhost:8080")"},
        {{{"LIVE_URL", "/live"}}, "LIVE_URL must be an absolute http(s) URL"},
        {{{"DEVELOPER_URL", "https://LOCALHOST:5190"}},
         "DEVELOPER_URL must be an absolute http(s) URL on its own host"},
        {{{"CUSTOM_DOMAIN_IP", "1.2.3"}}, "CUSTOM_DOMAIN_IP must be an IP address"},
        {{{"SITES_DOMAIN", "sites..example.com"}}, R"(SITES_DOMAIN must be a DNS name that PUBLIC_URL's host is)"},
        {{{"SITES_DOMAIN", "-sites.example.com"}}, "SITES_DOMAIN must be a DNS name"},
        {{{"SITES_DOMAIN", "sites_example.com"}}, "SITES_DOMAIN must be a DNS name"},
        {{{"SITES_DOMAIN", "127.0.0.1"}}, "SITES_DOMAIN must be a DNS name"},
        {{{"SITES_DOMAIN", std::string(64, 'a') + ".com"}}, "SITES_DOMAIN must be a DNS name"},
        {{{"SITES_DOMAIN", fmt::format("{0}.{0}.{0}.{0}.com", std::string(47, 'a'))}}, "SITES_DOMAIN must be"},
        {{{"SITES_DOMAIN", "example.com"}, {"PUBLIC_URL", "https://App.Example.com"}}, "SITES_DOMAIN must be"},
        {{{"SITES_DOMAIN", "Example.com"}, {"PUBLIC_URL", "https://example.com."}}, "SITES_DOMAIN must be"},
        {{{"SITES_DOMAIN", "com"}}, R"(SITES_DOMAIN must be a domain of one's own, not a public suffix, got "com")"},
        {{{"SITES_DOMAIN", "co.uk"}}, "SITES_DOMAIN must be a domain of one's own"},
        {{{"SITES_DOMAIN", "example-sites.com"}, {"DEVELOPER_URL", "https://dev.Example-Sites.com"}},
         R"(DEVELOPER_URL must be on a host that is not at or below SITES_DOMAIN, got "https://dev.Example-Sites.com")"},
        {{{"SITES_DOMAIN", "example-sites.com"}, {"DEVELOPER_URL", "https://example-sites.com."}},
         "DEVELOPER_URL must be on a host that is not at or below SITES_DOMAIN"},
        {{{"SITES_DOMAIN", "sites.localhost"}, {"LIVE_URL", "http://live.sites.localhost:8080"}},
         "LIVE_URL must be on a host that is not at or below SITES_DOMAIN"},
        {{{"SITES_DOMAIN", "example-sites.com"}, {"REALTIME_PUBLIC_URL", "wss://hub.example-sites.com/ws"}},
         "REALTIME_PUBLIC_URL must be on a host that is not at or below SITES_DOMAIN"},
        // An address is dialled at a port from 1 to 65535; one to listen on may also be 0, for any free port.
        {{{"PUBLIC_URL", "http://127.0.0.1:99999"}},
         R"(PUBLIC_URL must be a URL whose port is from 1 to 65535, got "http://127.0.0.1:99999")"},
        {{{"PUBLIC_URL", "http://127.0.0.1:0"}}, "PUBLIC_URL must be a URL whose port is from 1 to 65535"},
        {{{"LIVE_URL", "http://127.0.0.1:65536"}}, "LIVE_URL must be a URL whose port is from 1 to 65535"},
        {{{"DEVELOPER_URL", "http://dev.localhost:00"}}, "DEVELOPER_URL must be a URL whose port is from 1 to 65535"},
        {{{"REALTIME_PUBLIC_URL", "wss://rt.example.com:99999"}},
         "REALTIME_PUBLIC_URL must be a URL whose port is from 1 to 65535"},
        {{{"TURN_API_URL", "https://rtc.example:0/v1"}}, "TURN_API_URL must be a URL whose port is from 1 to 65535"},
        {{{"ASK_QUENTI_SEARCH_PROVIDER", "searxng"}, {"ASK_QUENTI_SEARCH_BASE_URL", "http://searx:123456"}},
         "ASK_QUENTI_SEARCH_BASE_URL must be a URL whose port is from 1 to 65535"},
        {{{"LISTEN_ADDR", "*:18463"}}, R"(LISTEN_ADDR must be a host and a port from 0 to 65535)"},
        {{{"LISTEN_ADDR", "bad_host:18463"}}, R"(LISTEN_ADDR must be a host and a port from 0 to 65535)"},
        {{{"CUSTOM_DOMAIN_TARGET", "t.example.."}}, R"(CUSTOM_DOMAIN_TARGET must be a host name, got "t.example..")"},
        {{{"APPS_ALLOWED", "all,none"}},
         R"(APPS_ALLOWED must be all or none alone, not beside app ids, got "all,none")"},
        {{{"APPS_ALLOWED", "none, good-app"}}, "APPS_ALLOWED must be all or none alone"},
        {{{"APPS_ALLOWED", ",all"}}, "APPS_ALLOWED must be all or none alone"},
        // A secret is named, never shown.
        {{{"SESSION_SECRET", std::string(40, ' ')}}, "SESSION_SECRET must hold more than white space"},
        {{{"SESSION_SECRET", std::string(32, '\t')}}, "SESSION_SECRET must hold more than white space"},
        {{{"REALTIME_SECRET", "\u3000" + std::string(32, ' ')}}, "REALTIME_SECRET must hold more than white space"},
        {{{"SMTP_PORT", "-25"}}, R"(SMTP_PORT must be a whole number from 1 to 65535, got "-25")"},
        {{{"SMTP_PORT", "smtp"}}, "SMTP_PORT must be a whole number"},
        {{{"WEB_DIR", "/no/such/folder"}}, R"(WEB_DIR must be a folder, got "/no/such/folder")"},
        {{{"APPS_DIR", "/etc/hostname"}}, R"(APPS_DIR must be a folder, got "/etc/hostname")"},
        {{{"SESSION_SECRET", std::string(31, 's')}}, "SESSION_SECRET must be at least 32 characters"},
        {{{"REALTIME_URL", "http://hub"}}, "REALTIME_URL needs REALTIME_SECRET"},
        {{{"ASK_QUENTI_TIMEOUT_SECONDS", "111"}},
         R"(ASK_QUENTI_TIMEOUT_SECONDS must be a whole number from 5 to 110, got "111")"},
        {{{"ASK_QUENTI_PROVIDER", "Other"}}, R"(ASK_QUENTI_PROVIDER must be "anthropic" or "openai", got "other")"},
        {{{"ASK_QUENTI_PROVIDER", "openai"}}, "ASK_QUENTI_PROVIDER=openai needs ASK_QUENTI_API_KEY (or"},
        {{{"ASK_QUENTI_PROVIDER", "anthropic"}, {"ASK_QUENTI_API_KEY", "k"}}, "ASK_QUENTI_MODEL is required"},
        {{{"ASK_QUENTI_SEARCH_PROVIDER", "searxng"}},
         "ASK_QUENTI_SEARCH_PROVIDER=searxng needs ASK_QUENTI_SEARCH_BASE_URL"},
        {{{"ASK_QUENTI_IMAGES_PROVIDER", "pexels"}},
         "ASK_QUENTI_IMAGES_PROVIDER=pexels needs ASK_QUENTI_IMAGES_API_KEY"},
        {{{"IMAGE_GENERATION_PROVIDER", "gemini"},
          {"IMAGE_GENERATION_API_KEY", "k"},
          {"IMAGE_GENERATION_BASE_URL", "ftp://x"}},
         "IMAGE_GENERATION_BASE_URL must be an http(s) URL"},
    };
    // Comparing only the start lets a row leave out the rest of a long message, as "SITES_DOMAIN
    // must be" does. A load that succeeds fails its row as well, since failureOf then has no such
    // message to give.
    for (const auto& [settings, message] : cases)
        EXPECT_THAT(failureOf(loadWith(settings)), testing::StartsWith(message));
}

// For the editor, "devsites.localhost" ends in the same letters as the sites' domain, but its
// first label is "devsites", so it is not below it. The numeric LIVE_URL has no place under any
// name.
TEST(Config, TakesProgramsBesideTheSitesDomain) {
    // Only a whole label ends a name below the sites' domain, and the editor may be its parent.
    const Config config = must(loadWith({{"PUBLIC_URL", "http://localhost:8080"},
                                         {"SITES_DOMAIN", "sites.localhost"},
                                         {"DEVELOPER_URL", "http://devsites.localhost:8080"},
                                         {"LIVE_URL", "http://192.168.1.5:8080"},
                                         {"REALTIME_PUBLIC_URL", "ws://localhost:8081"}}));
    // The load's success is the real check here; a refused address would already show in must.
    EXPECT_EQ(config.sitesDomain, "sites.localhost");
}

// The counterpart of the refused ports above: 1 and 65535 are accepted in addresses to dial, and 0
// in one to listen on.
TEST(Config, TakesEveryPortAndListenHostThatCanServe) {
    const Config config = must(loadWith({{"PUBLIC_URL", "http://127.0.0.1:65535"},
                                         {"LIVE_URL", "http://127.0.0.1:1"},
                                         {"REALTIME_PUBLIC_URL", "wss://rt.example.com"},
                                         {"TURN_API_URL", "https://rtc.example:443/v1"},
                                         {"LISTEN_ADDR", "[::1]:0"},
                                         {"APPS_ALLOWED", " none "}}));
    EXPECT_EQ(config.liveUrl, "http://127.0.0.1:1");
    // The spaces around the word go before it is judged, so it still stands alone.
    EXPECT_EQ(config.appsAllowed, "none");
    // A missing host, a final dot and an IPv4 address are all accepted, and the address is kept as
    // written, without a host being filled in.
    for (const char* address : {":18463", "localhost.:0", "0.0.0.0:8080"})
        EXPECT_EQ(must(loadWith({{"LISTEN_ADDR", address}})).listenAddr, address);
}

TEST(Config, SettingsFilesOnlyFillGaps) {
    const auto folder = must(TemporaryFolder::create("config"));
    const std::string file = folder.path() + "/.env";
    // The lines try a comment, spaces around the equals sign, a CRLF ending, a repeated name, an
    // unclosed quote and a line without an equals sign, which is skipped.
    must(writeFile(file,
                   "# T_A=comment\r\nT_A = \" a=b \"\r\nT_A=later\nT_GIVEN=file\nT_EMPTY='open\nnonsense\n"
                   "export T_EXPORTED=1\nT_NOTE=value # note\n"));
    setenv("T_GIVEN", "environment", 1);
    // A variable that is set but empty counts as a gap, so the file's value replaces it, whereas
    // T_GIVEN keeps what the environment says.
    setenv("T_EMPTY", "", 1);
    // A file that doesn't exist is passed over, and the next one is still read.
    loadDotEnv({folder.path() + "/missing", file});
    // The quotes protect the outer spaces, only the first equals sign divides the line, and the
    // later T_A finds the name already set.
    EXPECT_EQ(rawEnv("T_A"), " a=b ");
    EXPECT_EQ(rawEnv("T_GIVEN"), "environment");
    // A quote without its partner is part of the value.
    EXPECT_EQ(rawEnv("T_EMPTY"), "'open");
    // As the settings' page says: no export word, and no comment after a value.
    EXPECT_EQ(rawEnv("T_EXPORTED"), "");
    // The word becomes part of the variable's name, space included.
    EXPECT_EQ(rawEnv("export T_EXPORTED"), "1");
    EXPECT_EQ(rawEnv("T_NOTE"), "value # note");
}

TEST(MemoryLimit, TheFirstReadableFileDecides) {
    const auto root = must(TemporaryFolder::create("cgroup"));
    std::filesystem::create_directory(root.path() + "/memory");
    // Files written by one call are still there for the next, so the order of the checks below
    // matters.
    const auto limitAfter = [&](const char* file, const char* content) {
        must(writeFile(root.path() + file, content));
        return memlimit::cgroupLimit(root.path());
    };
    // This is 2^63 - 4096, which cgroup v1 reports when no limit is set; it must come out as 0,
    // meaning none.
    EXPECT_EQ(limitAfter("/memory/memory.limit_in_bytes", "9223372036854771712\n"), 0);
    EXPECT_EQ(limitAfter("/memory/memory.limit_in_bytes", "1000\n"), 1000);
    // The older file still says 1000, so a result of 0 shows that memory.max is read first and
    // that its "max" settles the matter without a look at the other file.
    EXPECT_EQ(limitAfter("/memory.max", "max\n"), 0);
    // 2 GiB is one more than a signed 32-bit integer holds, so the limit must be kept in a wider
    // type.
    EXPECT_EQ(limitAfter("/memory.max", "2147483648\n"), 2147483648);
}

TEST(MemoryLimit, ReadsBytesInTheUnitsGiven) {
    EXPECT_EQ(memlimit::parseByteCount("512MiB"), 512 << 20);
    // The cast comes before the shift because 3 * 2^30 = 3221225472 is too large for a 32-bit int.
    EXPECT_EQ(memlimit::parseByteCount("3GiB"), int64_t{3} << 30);
    EXPECT_EQ(memlimit::parseByteCount("1000000"), 1000000);
    EXPECT_EQ(memlimit::parseByteCount("64B"), 64);
    // Units are exact: "MB" and a lower-case "mib" are refused, as are signs, zero, and a unit
    // without a number.
    for (const char* text : {"off", "banana", "512MB", "512mib", "-25", "+5MiB", "0", "MiB", "", "2000000TiB"}) {
        EXPECT_FALSE(memlimit::parseByteCount(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace orvane::config
