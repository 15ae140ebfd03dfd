#pragma once

#include <memory>
#include <string>

#include "base/url.h"
#include "db/connection.h"
#include "http/listener.h"

namespace orvane {

/// A variable that scripts/test sets. Without it the test fails.
std::string testSetting(const std::string& name);

/// The connection string of a new, empty database in the tests' PostgreSQL.
std::string newTestDatabase();

/// An HTTP server on a free loopback port, to stand in for a peer.
class TestServer {
public:
    explicit TestServer(http::Handler handler, http::ListenerOptions options = {});

    uint16_t port() const { return listener_->port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    Url url(std::string_view path = "") const;

private:
    std::unique_ptr<http::Listener> listener_;
};

}  // namespace orvane
