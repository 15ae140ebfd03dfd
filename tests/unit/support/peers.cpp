/*
 * Sets up a new database or an in-process HTTP server for a test, and throws when any step fails
 * so that the test stops there.
 */
#include "support/peers.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/process.h"
#include "support/results.h"

namespace orvane {

std::string testSetting(const std::string& name) {
    std::string value = rawEnv(name);
    if (value.empty()) throw std::runtime_error(name + " is not set: run the tests with scripts/test");
    return value;
}

std::string newTestDatabase() {
    const std::string shared = testSetting("TEST_DATABASE_URL");
    // Eight random bytes become 16 hex digits, so names don't clash between tests and need no
    // quoting in the SQL.
    const std::string name = "test_" + encodeHex(randomBytes(8));
    must(must(db::Connection::open({}, must(db::Settings::parse(shared))))->runScript({}, "CREATE DATABASE " + name));
    Url url = must(Url::parse(shared));
    // Only the path changes; host and credentials stay those of the shared URL.
    url.rawPath = '/' + name;
    return url.text();
}

TestServer::TestServer(http::Handler handler, http::ListenerOptions options) {
    options.eventLoops = 1;
    // Port 0 lets the system choose, so the real port is known only after start.
    listener_ = must(http::Listener::start("127.0.0.1:0", std::move(handler), options));
}

Url TestServer::url(std::string_view path) const { return must(Url::parse("http://" + address() + std::string(path))); }

}  // namespace orvane
