#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "outbound/client.h"

/// What the clients of paid outside services share: how they call, and how they fail.
namespace orvane::provider {

enum class Kind {
    config,   ///< The provider refuses our key, model or address.
    busy,     ///< It is overloaded, or limits our account.
    blocked,  ///< Its content rules refuse the request.
    timeout,
    failed,
};

/// In capitals, for logs.
std::string_view nameOf(Kind kind);

/// What went wrong at a provider. It is for the log: people are shown a sentence chosen by its kind.
struct Failure {
    Kind kind = Kind::failed;
    int status = 0;  ///< Of the provider's answer; 0 when none came.
    std::string detail;
};

/// None when `error` is not a provider's, as when the caller has cancelled.
std::optional<Failure> failureOf(const Error& error);

/// How one family of providers is treated.
struct Manners {
    std::string_view name;  ///< Starts the text of its errors.
    size_t maxAnswerSize;   ///< A longer answer is cut, and so unreadable.
    size_t maxDetailSize;   ///< How much of a refusal's body is kept.
    Kind (*kindOfRefusal)(int status, std::string_view detail);
    Kind kindOfTimeout = Kind::timeout;
};

/// Calls one provider, following no redirect. Every error is a `Failure` that does not hold the key, except
/// the caller's own cancellation, which comes back unchanged. Safe from any thread.
class Api {
public:
    Api(const Manners& manners, std::string key) : manners_(manners), key_(std::move(key)) {}

    /// Sends `request` to `address`, and succeeds once an answer with a 2xx status has begun.
    Result<outbound::Stream> open(const Context& ctx, std::string_view address, outbound::Request request) const;
    /// The same, reading the whole answer.
    Result<outbound::Response> fetch(const Context& ctx, std::string_view address, outbound::Request request) const;

    template <class Answer>
    Result<Answer> fetchJSON(const Context& ctx, std::string_view address, outbound::Request request) const {
        const outbound::Response response = TRY(fetch(ctx, address, std::move(request)));
        auto answer = json::decode<Answer>(response.body);
        if (!answer) return failure(Kind::failed, response.status, "unreadable response: " + answer.error().text());
        return answer;
    }

    Error failure(Kind kind, int status, std::string detail) const;
    /// The failure that stands for an error of the connection.
    Error interrupted(const Error& error, int status = 0) const;
    /// The provider's own words, cut to `limit` bytes and without the key, which some providers quote back.
    std::string excerpt(std::string_view text, size_t limit) const;

    const std::string& key() const { return key_; }

private:
    Manners manners_;
    std::string key_;
    outbound::Client http_;
};

}  // namespace orvane::provider
