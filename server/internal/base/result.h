#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane {

/// A failure that callers recognise by identity. Declare each one once, as `inline constexpr`.
/// With a `code` it is a refusal, and `text` is shown to the person.
struct ErrorKind {
    std::string_view text;
    std::string_view code = {};
};

/// The one error type. Immutable and cheap to copy.
///
/// A *refusal* is expected and carries a code and a sentence for the person. Anything else is
/// internal: it is logged and its text never reaches a client.
class [[nodiscard]] Error {
public:
    explicit Error(std::string message);
    Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor)
    Error(const ErrorKind& kind, std::string message);

    /// `httpStatus` is used by plain routes; RPC answers refusals with status 200.
    static Error refusal(std::string code, std::string message, int httpStatus = 400);

    /// Describes `errno` as "what: reason".
    static Error fromErrno(std::string_view what);

    /// The same error with "context: " in front of its `text`.
    Error wrap(std::string_view context) const;
    /// The same error, from now on also recognised as `kind`.
    Error also(const ErrorKind& kind) const;
    /// The same error with the code that a peer gave for it (an SQLSTATE, an S3 error code).
    Error withPeerCode(std::string peerCode) const;

    bool is(const ErrorKind& kind) const;
    bool isRefusal() const { return !code().empty(); }
    const std::string& code() const;
    const std::string& peerCode() const;
    int httpStatus() const;
    /// The message as first made, without wrapping.
    const std::string& message() const;
    /// The whole story, for logs: wrappings, code and message.
    std::string text() const;

private:
    struct Details;
    explicit Error(Details details);
    std::shared_ptr<const Details> details_;
};

/// A value or an `Error`. Both convert implicitly, and `Result<>` succeeds with `return {};`.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    // NOLINTBEGIN(google-explicit-constructor)
    Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
    Result(const ErrorKind& kind) : Result(Error(kind)) {}
    // NOLINTEND(google-explicit-constructor)

    bool failedWith(const ErrorKind& kind) const { return !this->has_value() && this->error().is(kind); }

    /// The same outcome, with `Error::wrap` applied to a failure.
    Result wrap(std::string_view context) && {
        if (!this->has_value()) return this->error().wrap(context);
        return std::move(*this);
    }
};

/// Drops an outcome on purpose. The comment beside the call says why that is safe.
template <class T>
void ignore(const Result<T>& /*outcome*/) {}

namespace detail {
template <class R>
auto unwrap(R&& result) {
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return *std::forward<R>(result);
}
[[noreturn]] void invariantBroken(const char* condition, const char* file, int line);
}  // namespace detail

}  // namespace orvane

#define ORVANE_JOIN_NOW(a, b) a##b
#define ORVANE_JOIN(a, b) ORVANE_JOIN_NOW(a, b)
#define ORVANE_TRY_AS(name, ...)                                      \
    ({                                                                \
        auto&& name = (__VA_ARGS__);                                  \
        if (!name.has_value()) [[unlikely]]                           \
            return name.error();                                      \
        ::orvane::detail::unwrap(std::forward<decltype(name)>(name)); \
    })

/// Yields the value of a `Result`, or returns its error from the enclosing function. Temporaries in
/// the argument die with it, so never yield a view into one.
#define TRY(...) ORVANE_TRY_AS(ORVANE_JOIN(tried, __COUNTER__), __VA_ARGS__)

/// Ends the process when our own logic is wrong. Never for bad input or a failing environment.
#define INVARIANT(condition) ((condition) ? void() : ::orvane::detail::invariantBroken(#condition, __FILE__, __LINE__))
