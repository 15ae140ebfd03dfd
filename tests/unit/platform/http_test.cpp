/*
 * Tests HTTP from both ends. Routing, form reading and the middleware are called directly on
 * requests built by hand; the later tests let a listening server and the outbound client talk over
 * real connections. Handlers report through variables they capture by reference, so these are
 * declared before the server and outlive it. Deadlines and slow peers are played out in real time,
 * which is why several tests sleep or poll.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <list>

#include "app/core/middleware.h"
#include "app/core/sessions.h"
#include "base/handle.h"
#include "base/text.h"
#include "http/form.h"
#include "http/router.h"
#include "outbound/client.h"
#include "outbound/public_address.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane {
namespace {

using http::Request;
using http::Response;

TEST(Router, TheMostSpecificPatternWins) {
    http::Router router;
    for (const std::string pattern : {"GET /site/{slug}/", "GET /site/{slug}/{page}", "GET /site/{slug}", "GET /{$}",
                                      "POST /site/new", "GET /assets/", "GET /files/{slug}/{page...}"}) {
        // The handler echoes its pattern and both path values, so one string shows which route won
        // and what it captured; a value the pattern lacks comes out empty.
        router.add(pattern, [pattern](Request& request, Response& response) {
            response.body =
                join(std::array{std::string_view(pattern), request.pathValue("slug"), request.pathValue("page")}, "|");
        });
    }
    // HEAD /site/new falls to the GET pattern, as the more specific one takes POST alone, while
    // PUT is told the methods of both. A path is cleaned before it goes into a redirect, so a
    // leading // cannot name another host, and a backslash is escaped because browsers read it as
    // a slash.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"GET /", "200 GET /{$}||"},
        {"HEAD /site/new", "200 GET /site/{slug}|new|"},
        {"GET /site/a/", "200 GET /site/{slug}/|a|"},
        {"GET /site/a/b", "200 GET /site/{slug}/{page}|a|b"},
        {"GET /site/a/b/c", "200 GET /site/{slug}/|a|"},
        {"GET /files/a/b/c%20d", "200 GET /files/{slug}/{page...}|a|b/c d"},
        {"PUT /site/new", "405 GET, HEAD, POST"},
        {"GET /assets?x=1", "301 /assets/?x=1"},
        {"GET //evil.example/../x", "301 /x"},
        {"GET /\\evil.example/./", "301 /%5Cevil.example/"},
        {"GET /assets/%2e%2e/x", "404 "},
        {"GET /other", "404 "},
    };
    for (const auto& [line, expected] : cases) {
        const Halves halves = splitOnce(line, " ");
        Request request{.method = std::string(halves.before), .target = std::string(halves.after)};
        // Decoded as a whole, so the pattern is matched against c d rather than c%20d. Every path
        // in the table has valid escapes, which the dereference relies on.
        request.path = *percentDecode(request.rawPath());
        Response response;
        router(request, response);
        // A 404 has no Location, which is why its expected text ends after the space.
        const std::string detail =
            response.status == 200 ? response.body
                                   : std::string(response.headers.get(response.status == 405 ? "Allow" : "Location"));
        EXPECT_EQ(std::to_string(response.status) + ' ' + detail, expected) << line;
    }
}

TEST(Form, ReadsMultipartFields) {
    // The type is in mixed case and the boundary is quoted, as senders may write them. Inside the
    // password, a line that starts with two dashes is not yet a boundary and stays part of the
    // value. The part with a file name is left out of the form.
    Request request{.headers = {{"Content-Type", "Multipart/Form-Data; boundary=\"xx\""}}};
    request.received.bytes =
        "--xx\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\na\r\n--b\r\n"
        "--xx\r\ncontent-disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nbytes\r\n--xx--\r\n";
    EXPECT_EQ(must(http::readForm(request, KiB)).encode(), "password=a%0D%0A--b");
    // Seventy bytes end within the second boundary line, after a complete password. Without the
    // closing boundary the body counts as cut short, and nothing of it is returned.
    request.received.bytes.resize(70);
    EXPECT_FALSE(http::readForm(request, KiB));
}

TEST(Middleware, TrustsOnlyTheLastForwardedAddress) {
    const auto addressFor = [](http::Headers headers) {
        Request request{.clientIP = "proxy", .headers = std::move(headers)};
        Response response;
        app::forwardedFor([](Request&, Response&) {})(request, response);
        return request.clientIP;
    };
    // The last entry of the last header is the one the nearest proxy added; whatever stands before
    // it may have been written by the client. It is trimmed and put into the usual lower-case
    // form.
    EXPECT_EQ(addressFor({{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "2.2.2.2, 2001:DB8::1 "}}),
              "2001:db8::1");
    // The last entry has a port and is no plain address. The client's address then stays as it
    // was, rather than falling back to the entry before.
    EXPECT_EQ(addressFor({{"X-Forwarded-For", "1.1.1.1, 10.0.0.2:80"}}), "proxy");
}

TEST(SafeNext, StaysOnThisHost) {
    EXPECT_EQ(app::safeNext("/design/abc?x=1"), "/design/abc?x=1");
    // Browsers read a backslash as a slash and drop tabs, so the last two would both turn into
    // //evil.example, which is another host.
    for (const auto* next : {"", "https://evil.example", "//evil.example", "/\\evil.example", "/\t/evil.example"}) {
        EXPECT_EQ(app::safeNext(next), "/");
    }
}

TEST(Listener, SurvivesAThrowAndNeverSendsAForgedHeader) {
    // The text of the exception must not reach the client, which gets the general error body
    // instead.
    const TestServer server(app::recoverer([](Request& request, Response& response) {
        if (request.path == "/throw") throw std::runtime_error("secret");
        // Sent as it stands, the line break would end X-Name and start a header of its own.
        response.headers.set("X-Name", "a\r\nSet-Cookie: b");
    }));
    const outbound::Client client;
    EXPECT_EQ(must(client.fetch({}, {.url = server.url("/throw")})).body,
              R"({"error":{"code":"INTERNAL","message":"Something went wrong."},"ok":false})"
              "\n");
    const auto forged = must(client.fetch({}, {.url = server.url("/")}));
    EXPECT_EQ(forged.status, 500);
    EXPECT_FALSE(forged.headers.has("Set-Cookie"));
    // The client holds its own requests to the same rule and fails before there is an answer.
    EXPECT_FALSE(client.fetch({}, {.url = server.url("/"), .headers = {{"X-Name", "a\nb"}}}));
}

TEST(Listener, StreamsAndCancelsWhenTheClientLeaves) {
    std::promise<Result<>> waited;
    const TestServer server([&](Request& request, Response& response) {
        response.body = "first";
        // Sends the first piece while the handler is still running; without it the client would
        // have nothing to read until the sleep ends.
        must(response.flush());
        waited.set_value(request.ctx.sleep(1min));
    });
    {
        // Leaving this block destroys the stream and closes the connection. That has to end the
        // handler's sleep early, with an error instead of a full minute's wait.
        outbound::Stream stream = must(outbound::Client().open({}, {.url = server.url()}));
        EXPECT_EQ(must(stream.read()), "first");
    }
    EXPECT_TRUE(waited.get_future().get().failedWith(errCanceled));
}

TEST(Listener, TheWriteLimitCutsAResponseUnlessItIsExtended) {
    const TestServer server(
        [](Request& request, Response& response) {
            // The limit of 500 ms would run out during the one-second sleep below, so it is raised
            // first, and for this response alone.
            if (request.path == "/extended") response.setWriteLimit(1min);
            ignore(request.ctx.sleep(1s));
            response.body = "late";
        },
        {.writeLimit = 500ms});
    EXPECT_FALSE(outbound::Client().fetch({}, {.url = server.url("/")}));
    EXPECT_EQ(must(outbound::Client().fetch({}, {.url = server.url("/extended")})).body, "late");
}

TEST(Listener, ClientsThatDawdleOverLargeMessagesCannotTakeEveryThread) {
    for (const std::string_view path : {"/upload", "/download"}) {
        std::atomic<int> running = 0;
        const TestServer server(
            [&](Request& request, Response& response) {
                ++running;
                response.body = request.path == "/download" ? std::string(16 * MiB, 'x') : "ready";
                // An upload answers first, so that the client's open() returns, and then waits for
                // a body that does not come. A download waits in flush() instead, since nobody
                // reads its 16 MiB.
                if (response.flush() && request.path != "/download") ignore(request.readBody(MiB));
                --running;
            },
            {.eventLoops = 1, .maxHandlers = 4});
        const Context patience = Context::detached(30s);
        const outbound::Client client;
        // Holds the streams open: a stream that was dropped would close its connection and free
        // its handler. Eight slow clients face four handlers, so some must be given up on before
        // anybody else is served.
        std::list<outbound::Stream> dawdlers;
        for (int i = 0; i < 8; ++i) {
            // Announces a body that never comes, and reads no further than the answer's head.
            dawdlers.push_back(
                must(client.open(patience, {.url = server.url(path), .headers = {{"Content-Length", "500000"}}})));
        }
        while (running > 3) must(patience.sleep(10ms));
        // An ordinary request with as large a body, sent in full, must still be answered while the
        // slow clients stay connected.
        const std::string body(500'000, 'x');
        EXPECT_EQ(must(client.fetch(patience, {.method = "POST", .url = server.url("/"), .body = body})).status, 200);
    }
}

TEST(Client, BoundsTheBodyAndTheWait) {
    const TestServer server([](Request& request, Response& response) {
        if (request.path == "/silent") return ignore(request.ctx.sleep(1min));
        for (std::string piece; !(piece = must(request.readSome())).empty();) response.body += piece;
    });
    const std::string body(3 * MiB, 'x');
    const auto echo = [&](size_t limit) {
        return outbound::Request{.method = "POST", .url = server.url(), .body = body, .maxBodySize = limit};
    };
    const outbound::Client client({.headerLimit = 1s});
    // The limit is inclusive: a body of exactly 3 MiB passes, and a limit one byte lower refuses
    // it. fetchPrefix cuts the body at its limit instead of failing.
    EXPECT_EQ(must(client.fetch({}, echo(3 * MiB))).body.size(), 3 * MiB);
    EXPECT_TRUE(client.fetch({}, echo(3 * MiB - 1)).failedWith(outbound::errResponseTooLarge));
    EXPECT_EQ(must(client.fetchPrefix({}, echo(2))).body, "xx");
    // The client's own limit on waiting for the headers and the caller's deadline give different
    // errors, so a caller can tell a slow server from its own lack of time.
    EXPECT_TRUE(client.fetch({}, {.url = server.url("/silent")}).failedWith(outbound::errTimeout));
    EXPECT_TRUE(client.fetch(Context::detached(20ms), {.url = server.url("/silent")}).failedWith(errDeadlineExceeded));
}

TEST(Client, ARedirectCarriesNoKeyToAnotherOrigin) {
    const TestServer other([](Request& request, Response& response) {
        // Echoes the method and the key, so a body of GET alone shows that the key was left
        // behind.
        response.body = request.method + std::string(request.headers.get("X-Key"));
    });
    const TestServer first([&](Request& request, Response& response) {
        response.redirect(302, request.path == "/loop" ? "loop" : other.url().text());
    });
    const outbound::Client client;
    outbound::Request request{.method = "POST", .url = first.url(), .headers = {{"X-Key", "secret"}}};
    // Redirects are not followed unless the request asks for it; the 302 itself is the answer.
    EXPECT_EQ(must(client.fetch({}, request)).status, 302);
    request.redirects = outbound::followRedirects(3);
    // After a 302 the POST goes on as a GET. The two servers differ in port, which is enough to
    // make them different origins.
    EXPECT_EQ(must(client.fetch({}, request)).body, "GET");
    request.url = first.url("/loop");
    EXPECT_EQ(failureOf(client.fetch({}, request)), "too many redirects");
}

TEST(PublicTransport, RefusesEveryPrivateAddressHoweverItIsWritten) {
    // An IPv4 address mapped into IPv6 is judged by the IPv4 address inside it.
    for (const auto* text :
         {"0.0.0.0", "::", "255.255.255.255", "127.9.9.9", "::1", "::ffff:10.1.2.3", "172.31.255.255", "192.168.1.1",
          "169.254.169.254", "100.64.0.1", "224.0.0.1", "ff02::1", "fd00::1", "fe80::1"}) {
        EXPECT_FALSE(outbound::isPublic(*IpAddress::parse(text))) << text;
    }
    for (const auto* text :
         {"::ffff:203.0.113.7", "172.15.255.255", "172.32.0.0", "100.63.255.255", "100.128.0.0", "2001:db8::1"}) {
        EXPECT_TRUE(outbound::isPublic(*IpAddress::parse(text))) << text;
    }

    // A bare socket: the kernel completes a connection to it whether or not anybody accepts.
    const int listening = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    const ScopeExit closeListening([listening] { close(listening); });
    sockaddr_in6 address{.sin6_family = AF_INET6, .sin6_addr = in6addr_any};
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listening, 16), 0);
    // The socket was bound to port 0, which lets the kernel choose, so the chosen port has to be
    // read back.
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin6_port));

    const outbound::Client client(outbound::publicTransport());
    for (const auto* host : {"localhost", "127.0.0.1", "2130706433", "0x7f.1", "[::ffff:127.0.0.1]", "[::1]"}) {
        const auto answer = client.fetch({}, {.url = must(Url::parse(std::string("http://") + host + ':' + port))});
        EXPECT_TRUE(answer.failedWith(outbound::errNotPublic)) << host << ": " << failureOf(answer);
    }
    // A waiting connection would make the socket readable. Zero shows that the refusal came before
    // connecting, not after.
    pollfd waiting{listening, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection was opened";
}

}  // namespace
}  // namespace orvane
