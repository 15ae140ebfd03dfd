/*
 * Delivers each message over its own libcurl connection and judges the outcome from the SMTP
 * dialogue. `send` checks the header values, renders the message and hands it to a fresh
 * `Exchange`. There the trace callback notes which command went out, and the header callback
 * collects the reply to it; together they set `accepted_` or `failure_`. `deliverTo` consults
 * these before libcurl's own result.
 */
#include <fmt/core.h>

#include <optional>

#include "base/encoding.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "mail/mime.h"
#include "mail/sender.h"
#include "outbound/curl_session.h"

namespace orvane::mail {
namespace {

constexpr Duration exchangeLimit = 30s;
constexpr Duration quitLimit = 2s;
// Bounds what is kept of a reply, however many lines the server sends.
constexpr size_t maxReplySize = 4 * KiB;

// Matches these spellings only. Any other name counts as remote, and then a login requires TLS.
bool isLocalHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

/// What happened, in words, where libcurl would name only a system call and its number.
std::optional<std::string_view> plainReason(CURLcode code) {
    switch (code) {
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return "the mail server closed the connection";
        case CURLE_OPERATION_TIMEDOUT: return "the mail server did not answer in time";
        default: return std::nullopt;
    }
}

/// One message on one connection.
///
/// libcurl speaks the protocol while this listens in, because libcurl reports neither the text of a
/// rejection nor a refused STARTTLS nor a skipped authentication.
class Exchange {
public:
    // Keeps a reference to the settings and a view of the wire text, so both must outlive the
    // exchange. The caller's context is kept beside the limited one to tell later whose time ran
    // out.
    Exchange(const Context& ctx, const SmtpSettings& settings, std::string_view wire)
        : caller_(ctx), ctx_(ctx.withTimeout(exchangeLimit)), settings_(settings), unsent_(wire) {}

    Result<> deliverTo(const std::string& recipient) {
        // libcurl does not copy this list, so it is declared before the session and outlives it.
        outbound::CurlList recipients;
        recipients.add(fmt::format("<{}>", recipient));
        outbound::CurlSession curl;
        curl.set(CURLOPT_MAIL_RCPT, recipients.get());
        configure(curl);
        listen(curl);
        const Result<CURLcode> outcome = curl.run(ctx_);

        // Whatever went wrong after the server took the message must not get it sent again.
        if (accepted_) return {};
        // Precedes libcurl's result, which after a refusal seen by `onReplyLine` would only say
        // that a callback stopped the transfer.
        if (failure_) return *failure_;
        if (const Result<> wanted = ctx_.check(); !wanted) {
            // The caller's own cancellation or deadline is passed on as it is; otherwise the 30
            // seconds of this exchange ran out.
            if (caller_.done()) return wanted.error();
            return Error(fmt::format("smtp: the mail server did not finish within {} seconds", exchangeLimit / 1s));
        }
        const CURLcode code = TRY(outcome);
        if (const auto reason = plainReason(code)) return Error(fmt::format("smtp: {}", *reason));
        // libcurl may leave the buffer empty, and then its general text for the code has to do.
        return Error(fmt::format("smtp: {}", details_[0] != '\0' ? details_ : curl_easy_strerror(code)));
    }

private:
    enum class Command { other, ehlo, mail, data, quit };

    void configure(outbound::CurlSession& curl) const {
        const bool authenticates = !settings_.user.empty();
        // The path is the name to greet with.
        const std::string url = fmt::format("{}://{}/localhost", settings_.port == "465" ? "smtps" : "smtp",
                                            joinHostPort(settings_.host, settings_.port));
        curl.set(CURLOPT_URL, url.c_str());
        // With a login on a remote host, the transfer fails if TLS cannot be had, before the
        // password is sent. Otherwise TLS is used if offered, and the exchange goes on without it
        // if not.
        curl.set(CURLOPT_USE_SSL,
                 long{authenticates && !isLocalHost(settings_.host) ? CURLUSESSL_ALL : CURLUSESSL_TRY});
        if (authenticates) {
            curl.set(CURLOPT_USERNAME, settings_.user.c_str());
            curl.set(CURLOPT_PASSWORD, settings_.password.c_str());
            curl.set(CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
            // Sends the credentials along with the AUTH command, which saves a round trip.
            curl.set(CURLOPT_SASL_IR, 1L);
        }
        curl.set(CURLOPT_MAIL_FROM, fmt::format("<{}>", settings_.from.address).c_str());
        // Makes libcurl send a mail, with its content drawn from `onRead`.
        curl.set(CURLOPT_UPLOAD, 1L);
        curl.set(CURLOPT_FORBID_REUSE, 1L);
    }

    void listen(outbound::CurlSession& curl) {
        curl.set(CURLOPT_ERRORBUFFER, details_);
        curl.set(CURLOPT_READFUNCTION, &onRead);
        curl.set(CURLOPT_HEADERFUNCTION, &onReplyLine);
        curl.set(CURLOPT_DEBUGFUNCTION, &onTrace);
        // libcurl calls the trace callback only in verbose mode, and the progress callback only
        // while NOPROGRESS is off.
        curl.set(CURLOPT_VERBOSE, 1L);
        curl.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl.set(CURLOPT_NOPROGRESS, 0L);
        for (const auto option : {CURLOPT_READDATA, CURLOPT_HEADERDATA, CURLOPT_DEBUGDATA, CURLOPT_XFERINFODATA}) {
            curl.set(option, this);
        }
    }

    // Hands out the next stretch of the message. Once nothing is left it returns 0, which libcurl
    // takes for the end of the mail.
    static size_t onRead(char* buffer, size_t /*one*/, size_t size, Exchange* self) {
        const size_t count = self->unsent_.copy(buffer, size);
        self->unsent_.remove_prefix(count);
        return count;
    }

    static size_t onReplyLine(char* line, size_t /*one*/, size_t size, Exchange* self) {
        self->noteReplyLine(trimEnd({line, size}, "\r\n"));
        // Taking fewer bytes than offered makes libcurl abort, so the first failure ends the
        // transfer.
        return self->failure_ ? 0 : size;
    }

    static int onTrace(CURL* /*handle*/, curl_infotype kind, char* text, size_t size, Exchange* self) {
        if (kind == CURLINFO_HEADER_OUT) self->noteCommand({text, size});
        return 0;
    }

    /// libcurl waits for the verdict on the data, and for the answer to QUIT, without returning. Only this
    /// can end those waits.
    static int onProgress(Exchange* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // Anything but zero aborts the transfer.
        return self->ctx_.done() || self->quitting_.done() ? 1 : 0;
    }

    void noteCommand(std::string_view line) {
        // Commands not named below, such as RCPT or AUTH, must not leave the previous one
        // standing, or their replies would be credited to it.
        command_ = Command::other;
        if (line.starts_with("EHLO ")) command_ = Command::ehlo;
        if (line.starts_with("MAIL ")) command_ = Command::mail;
        if (line == "DATA\r\n") command_ = Command::data;
        if (line == "QUIT\r\n") {
            command_ = Command::quit;
            // The verdict on the message is in by now, so the farewell gets a short limit of its
            // own.
            quitting_ = Context::detached(quitLimit);
        }
    }

    /// A line is "250-text" while more follow, and "250 text" at the end of a reply.
    void noteReplyLine(std::string_view line) {
        // The answer to QUIT cannot change the outcome, and the first failure is the one reported.
        if (command_ == Command::quit || failure_) return;
        // Drops the code and its separator: "250-SIZE" and then "250 OK" collect as " SIZE OK".
        // The leading space later parts the code from the text in an error.
        if (reply_.size() < maxReplySize && line.size() > 4) reply_.append(" ").append(line.substr(4));
        const std::string_view code = line.substr(0, 3);
        const bool last = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
        if (last && parseInteger(code)) noteReply(std::string(code), std::exchange(reply_, {}));
    }

    void noteReply(const std::string& code, const std::string& text) {
        // Comparing as text works because the codes have three digits: "550" sorts after "400",
        // and "354" before it.
        if (code >= "400") {
            // A refused EHLO is followed by HELO.
            if (command_ != Command::ehlo) failure_ = Error(code + text).withPeerCode(code);
        } else if (code == "235") {
            authenticated_ = true;
        } else if (command_ == Command::mail && !settings_.user.empty() && !authenticated_) {
            // libcurl goes on without logging in when the server offers no way to. The reply to
            // MAIL is where that shows, and failing here stops the exchange before any content is
            // sent.
            failure_ = Error("smtp: the server does not offer authentication");
        } else if (command_ == Command::data && code.starts_with('2') && unsent_.empty()) {
            // DATA is answered twice: 354 invites the content, and a 2xx code accepts it. Only the
            // second counts, and only once all of the message has been handed over.
            accepted_ = true;
        }
    }

    const Context caller_;
    const Context ctx_;
    const SmtpSettings& settings_;
    std::string_view unsent_;

    Command command_ = Command::other;  ///< The one that replies now answer.
    std::string reply_;
    bool authenticated_ = false;
    bool accepted_ = false;
    std::optional<Error> failure_;
    Context quitting_;
    char details_[CURL_ERROR_SIZE] = {};
};

// Holds nothing but constant settings. Whatever changes during a delivery lives in its own
// `Exchange`, so concurrent calls share no mutable state here.
class SmtpSender final : public Sender {
public:
    explicit SmtpSender(SmtpSettings settings) : settings_(std::move(settings)) {}

    Result<> send(const Context& ctx, const Message& message) const override {
        // A line break would start a header of its own, and a null character would cut the
        // recipient short in libcurl's C strings.
        if (containsAny(message.to, "\r\n") || message.to.contains('\0') || containsAny(message.subject, "\r\n")) {
            return Error("invalid header value");
        }
        // Kept in a local variable because the exchange only views it.
        const std::string wire = render(settings_.from, message, systemClock().now());
        return Exchange(ctx, settings_, wire).deliverTo(message.to);
    }

private:
    const SmtpSettings settings_;
};

}  // namespace

std::unique_ptr<Sender> smtpSender(SmtpSettings settings) { return std::make_unique<SmtpSender>(std::move(settings)); }

}  // namespace orvane::mail
