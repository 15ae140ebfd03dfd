/*
 * Makes HTTP requests through libcurl, one step at a time, so that each wait can end with the
 * caller's context. `Client::open` uses a new Transfer for each hop: it borrows a pooled session,
 * and `begin` runs it until the answer's head is there. The last hop's Transfer lives on in a
 * Stream, whose `read` drives the body. libcurl's callbacks put heads, bytes and refusals into the
 * Transfer's fields, and `begin` and `read` look at those after each step.
 */
#include "outbound/client.h"

#include <fmt/core.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "outbound/curl_session.h"
#include "outbound/public_address.h"

namespace orvane::outbound {

/// Idle sessions, each with the connections that it last used.
class SessionPool {
public:
    explicit SessionPool(ClientOptions clientOptions) : options(std::move(clientOptions)) {}

    std::unique_ptr<CurlSession> take() {
        // Takes the session returned last, whose connections are the likeliest to be still open.
        // The lock ends with this statement, so a new session is created without holding it.
        if (const std::lock_guard lock(mutex_); !idle_.empty()) {
            auto session = std::move(idle_.back());
            idle_.pop_back();
            return session;
        }
        return std::make_unique<CurlSession>();
    }

    void give(std::unique_ptr<CurlSession> session) {
        // Done before the session can be seen by others, so nobody takes it with the last
        // request's settings.
        session->reset();
        const std::lock_guard lock(mutex_);
        // With the pool full, the session is destroyed on return.
        if (idle_.size() < maxIdle) idle_.push_back(std::move(session));
    }

    const ClientOptions options;

private:
    static constexpr size_t maxIdle = 16;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CurlSession>> idle_;
};

/// One request and its answer, without redirects.
class Stream::Transfer {
public:
    Transfer(std::shared_ptr<SessionPool> pool, Context ctx)
        : pool_(std::move(pool)), session_(pool_->take()), ctx_(std::move(ctx)) {}
    // libcurl holds this object's address for its callbacks, so it must stay in place. A Stream
    // moves by moving the pointer to it.
    Transfer(const Transfer&) = delete;
    // Runs before the members are destroyed, so the session is reset while the header list it was
    // given still exists.
    ~Transfer() { pool_->give(std::move(session_)); }

    /// Sends the request and waits for the answer's head.
    Result<> begin(const Request& request) {
        if (!request.url.isHttp()) return Error("only http and https addresses can be fetched");
        // Checked before libcurl sees them: a line break in a value or method could add headers of
        // its own.
        if (!request.headers.isSafe() || !http::isToken(request.method)) return Error("invalid request header");
        TRY(ctx_.check());
        head.url = request.url;
        allowance_ = request.maxBodySize;
        configureTransport();
        configureRequest(request);

        std::optional<Context> headWait;
        while (true) {
            const auto outcome = session_->step();
            // Asked before the outcome, because a short answer can finish in the same step as its
            // head. What became of the body is left to `read`.
            if (hasHead_) return {};
            if (outcome) return failure(*outcome);
            // The limit on waiting for the head starts when the whole request is out, so a slow
            // upload does not use it up.
            if (!headWait && pool_->options.headerLimit && hasSent(request)) {
                headWait = ctx_.withTimeout(*pool_->options.headerLimit);
            }
            if (!session_->wait(headWait.value_or(ctx_))) {
                // If the caller's context has ended, its error is returned. If not, it was the
                // header limit that ran out.
                TRY(ctx_.check());
                return failure(CURLE_OPERATION_TIMEDOUT);
            }
        }
    }

    Result<std::string> read() {
        // Bytes may already have come along with the head. An empty result means the end of the
        // body.
        while (pending_.empty()) {
            const auto outcome = session_->step();
            if (!pending_.empty() || outcome == CURLE_OK) break;
            if (outcome) return failure(*outcome);
            TRY(session_->wait(ctx_));
        }
        TRY(ctx_.check());
        return std::exchange(pending_, {});
    }

    Response head;

private:
    void configureTransport() {
        const ClientOptions& options = pool_->options;
        session_->set(CURLOPT_PROTOCOLS_STR, "http,https");
        session_->set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
        // Keeps libcurl from resolving "/../" and "/./" in the path, so the server gets it as the
        // URL has it.
        session_->set(CURLOPT_PATH_AS_IS, 1L);
        // A connection idle for more than a minute is not used again.
        session_->set(CURLOPT_MAXAGE_CONN, 60L);
        session_->set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectLimit / 1ms));
        session_->set(CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
        session_->set(CURLOPT_HEADERDATA, this);
        session_->set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        session_->set(CURLOPT_WRITEDATA, this);
        session_->set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
        session_->set(CURLOPT_OPENSOCKETDATA, this);
        if (options.compression == Compression::accept) session_->set(CURLOPT_ACCEPT_ENCODING, "gzip");
        if (!options.trustedRootsFile.empty()) session_->set(CURLOPT_CAINFO, options.trustedRootsFile.c_str());
    }

    void configureRequest(const Request& request) {
        session_->set(CURLOPT_URL, request.url.text().c_str());
        session_->set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        session_->set(CURLOPT_USERAGENT, "Orvane");
        // CURLOPT_CUSTOMREQUEST changes only the word that is sent. Without this option libcurl
        // would wait for a body that a HEAD answer does not have.
        if (request.method == "HEAD") {
            session_->set(CURLOPT_NOBODY, 1L);
        } else if (!request.body.empty() || (request.method != "GET" && request.method != "DELETE")) {
            // An empty POST or PUT comes here too and announces a length of 0, while an empty GET
            // or DELETE sends no body.
            session_->set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // libcurl keeps this pointer and makes no copy, so the body must stay in place while
            // it is sent. A null pointer would make it ask a read callback for the data, hence "".
            session_->set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
        }
        for (const auto& [name, value] : request.headers) {
            // libcurl sends "Name;" as a header with an empty value; "Name:" would remove the
            // header instead.
            headerLines_.add(value.empty() ? name + ';' : fmt::format("{}: {}", name, value));
        }
        // A name without a value turns off what libcurl would add by itself.
        for (const std::string name : {"Content-Type", "Expect"}) {
            if (!request.headers.has(name)) headerLines_.add(name + ':');
        }
        session_->set(CURLOPT_HTTPHEADER, headerLines_.get());
    }

    bool hasSent(const Request& request) const {
        long headSize = 0;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(session_->handle(), CURLINFO_REQUEST_SIZE, &headSize);
        curl_easy_getinfo(session_->handle(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
        // The size of the head is needed as well: with an empty body, 0 of 0 bytes are uploaded
        // even before there is a connection.
        return headSize > 0 && std::cmp_greater_equal(uploaded, request.body.size());
    }

    Error failure(CURLcode code) const {
        // Comes first because libcurl reports the callback's early stop as a mere write error.
        if (overflowed_) return errResponseTooLarge;
        // A host may have several addresses. If one was refused and another tried, the error of
        // the one tried is the useful one.
        if (refusal_ && !connectionTried_) return *refusal_;
        if (code == CURLE_OPERATION_TIMEDOUT) return Error(errTimeout).also(errDeadlineExceeded).wrap(head.url.host());
        return Error(code == CURLE_OK ? "no answer" : curl_easy_strerror(code)).wrap(head.url.host());
    }

    // Called with the resolved address just before connecting, so a public name that leads to a
    // private address is caught too, on each redirect as well.
    static curl_socket_t openSocket(void* transfer, curlsocktype /*purpose*/, curl_sockaddr* target) {
        auto& self = *static_cast<Transfer*>(transfer);
        if (self.pool_->options.reach == Reach::publicOnly) {
            const auto address = IpAddress::of(&target->addr);
            if (!address) return CURL_SOCKET_BAD;
            // The port has the same place in both families' addresses.
            const uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(&target->addr)->sin_port);
            if (const auto allowed = refusePrivate(*address, port); !allowed) {
                self.refusal_ = allowed.error();
                return CURL_SOCKET_BAD;
            }
        }
        self.connectionTried_ = true;
        return socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
    }

    static size_t onHeaderLine(char* bytes, size_t /*one*/, size_t size, void* transfer) {
        auto& self = *static_cast<Transfer*>(transfer);
        // Trailers after the body arrive through this callback too and are left out.
        if (self.hasHead_) return size;
        const std::string_view line = trimEnd({bytes, size}, "\r\n");
        self.headSize_ += size;
        // Returning less than `size` makes libcurl abort. The explicit length of 2 is what brings
        // the NUL into the set of refused characters.
        if (self.headSize_ > 256 * KiB || containsAny(line, {"\r\0", 2})) return 0;

        if (line.empty()) {
            long status = 0;
            curl_easy_getinfo(self.session_->handle(), CURLINFO_RESPONSE_CODE, &status);
            self.head.status = static_cast<int>(status);
            // An interim answer such as 103 ends with an empty line too. Its headers are dropped,
            // and the wait for the real head goes on.
            self.hasHead_ = status >= 200;
            if (!self.hasHead_) self.head.headers = {};
        } else if (const auto [name, value, found] = splitOnce(line, ":"); found && http::isToken(name)) {
            self.head.headers.add(name, trim(value));
        }
        return size;
    }

    static size_t onBody(char* bytes, size_t /*one*/, size_t size, void* transfer) {
        auto& self = *static_cast<Transfer*>(transfer);
        // With 100 bytes allowed and 150 arriving, 100 are kept and returned, which stops libcurl.
        // A body of exactly the allowed size is no overflow.
        const size_t taken = std::min(size, self.allowance_);
        self.pending_.append(bytes, taken);
        self.allowance_ -= taken;
        if (taken < size) self.overflowed_ = true;
        return taken;
    }

    // Must come before `session_`, which the constructor takes from it. Sharing the pool lets a
    // Stream outlive its Client.
    std::shared_ptr<SessionPool> pool_;
    std::unique_ptr<CurlSession> session_;
    Context ctx_;
    CurlList headerLines_;
    std::optional<Error> refusal_;
    bool connectionTried_ = false;
    size_t headSize_ = 0;
    bool hasHead_ = false;
    std::string pending_;
    size_t allowance_ = 0;
    bool overflowed_ = false;
};

namespace {

bool isRedirect(const Response& response) {
    const int status = response.status;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           response.headers.has("Location");
}

void redirect(Request& request, int status, Url next) {
    // 301, 302 and 303 turn any method but HEAD into a GET without a body; 307 and 308 repeat the
    // request as it was.
    if (status < 307 && request.method != "HEAD") {
        request.method = "GET";
        request.body = {};
        request.headers.remove("Content-Type");
    }
    // Another origin gets only the headers named here, so credentials such as Authorization or
    // Cookie are not passed on to it.
    if (!equalAsciiFold(next.origin(), request.url.origin())) {
        http::Headers kept;
        for (const auto* name : {"Accept", "Accept-Language", "Content-Type", "User-Agent"}) {
            if (request.headers.has(name)) kept.add(name, request.headers.get(name));
        }
        request.headers = std::move(kept);
    }
    request.url = std::move(next);
}

}  // namespace

RedirectPolicy followRedirects(int limit) {
    return [limit](const Url& /*next*/, int count) -> Result<Redirect> {
        // `count` starts at 1: a limit of 5 follows five redirects and fails on the sixth, and 0
        // fails on the first.
        if (count > limit) return Error("too many redirects");
        return Redirect::follow;
    };
}

ClientOptions publicTransport() { return {.reach = Reach::publicOnly, .connectLimit = 10s, .headerLimit = 20s}; }

// These are defined here because Transfer is an incomplete type outside this source, and a
// unique_ptr needs the complete one to delete it.
Stream::Stream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream::~Stream() = default;
const Response& Stream::head() const { return transfer_->head; }
Result<std::string> Stream::read() { return transfer_->read(); }

Result<Response> Stream::readPrefix() {
    Response response = head();
    while (true) {
        const auto piece = read();
        // Reaching the size limit is no failure here. The bytes that fit were handed out by
        // earlier reads and are kept, marked as truncated.
        response.truncated = piece.failedWith(errResponseTooLarge);
        if (!piece && !response.truncated) return piece.error();
        if (response.truncated || piece->empty()) return response;
        response.body += *piece;
    }
}

Client::Client(ClientOptions options) : pool_(std::make_shared<SessionPool>(std::move(options))) {}

Result<Stream> Client::open(const Context& ctx, Request request) const {
    for (int count = 1;; ++count) {
        auto transfer = std::make_unique<Stream::Transfer>(pool_, ctx);
        TRY(transfer->begin(request));
        const Response& head = transfer->head;
        // Without a redirect policy, the redirect answer itself is what the caller gets.
        if (!request.redirects || !isRedirect(head)) return Stream(std::move(transfer));

        Url next = TRY(request.url.resolve(head.headers.get("Location")).wrap("redirect"));
        if (TRY(request.redirects(next, count)) == Redirect::stop) return Stream(std::move(transfer));
        // Changes the request for the next round. The finished Transfer is destroyed at the end of
        // this one and gives its session back for the next hop.
        redirect(request, head.status, std::move(next));
    }
}

Result<Response> Client::fetchPrefix(const Context& ctx, Request request) const {
    return TRY(open(ctx, std::move(request))).readPrefix();
}

Result<Response> Client::fetch(const Context& ctx, Request request) const {
    Response response = TRY(fetchPrefix(ctx, std::move(request)));
    // Here a cut body is an error; callers that can use a part of it call `fetchPrefix`.
    if (response.truncated) return errResponseTooLarge;
    return response;
}

}  // namespace orvane::outbound
