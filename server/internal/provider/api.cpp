/*
 * Sends requests to a provider and gives their failures one form: a kind, the answer's status and
 * a detail. Reading a whole answer builds on opening a stream, and both shape their errors through
 * the same two helpers. The status travels inside the error as text, from which the log's view of
 * it is later rebuilt.
 */
#include "provider/api.h"

#include <fmt/core.h>

#include <array>

#include "base/text.h"

namespace orvane::provider {
namespace {

/// In the order of `Kind`.
constexpr std::array<ErrorKind, 5> kinds{{{"CONFIG"}, {"BUSY"}, {"BLOCKED"}, {"TIMEOUT"}, {"FAILED"}}};

}  // namespace

std::string_view nameOf(Kind kind) { return kinds[std::to_underlying(kind)].text; }

// The index of the matching entry becomes the kind, so the table and the enum must keep the same
// order.
std::optional<Failure> failureOf(const Error& error) {
    for (size_t index = 0; index < kinds.size(); ++index) {
        if (!error.is(kinds[index])) continue;
        const auto status = static_cast<int>(parseInteger(error.peerCode()).value_or(0));
        return Failure{static_cast<Kind>(index), status, error.message()};
    }
    return std::nullopt;
}

Result<outbound::Stream> Api::open(const Context& ctx, std::string_view address, outbound::Request request) const {
    auto url = Url::parse(address);
    // A bad address fails before anything is sent, hence status 0.
    if (!url) return failure(Kind::config, 0, url.error().text());
    request.url = *std::move(url);
    auto stream = http_.open(ctx, std::move(request));
    if (!stream) return interrupted(stream.error());
    if (stream->head().ok()) return stream;

    // The status says enough when the body breaks off.
    const auto refusal = stream->readPrefix();
    // A caller who cancels while the refusal's body is being read gets the cancellation, not the
    // refusal.
    if (refusal.failedWith(errCanceled)) return refusal.error();
    const int status = stream->head().status;
    const std::string detail = refusal ? excerpt(refusal->body, manners_.maxDetailSize) : "";
    return failure(manners_.kindOfRefusal(status, detail), status, detail);
}

Result<outbound::Response> Api::fetch(const Context& ctx, std::string_view address, outbound::Request request) const {
    // Set before the request is moved into `open`, since the stream is read under this limit.
    request.maxBodySize = manners_.maxAnswerSize;
    outbound::Stream stream = TRY(open(ctx, address, std::move(request)));
    auto response = stream.readPrefix();
    // The head has arrived by now, so a body that breaks off still reports its status, such as
    // 200.
    if (!response) return interrupted(response.error(), stream.head().status);
    return response;
}

Error Api::failure(Kind kind, int status, std::string detail) const {
    return Error(kinds[std::to_underlying(kind)], std::move(detail))
        .withPeerCode(std::to_string(status))
        .wrap(fmt::format("{}: {} ({})", manners_.name, nameOf(kind), status));
}

Error Api::interrupted(const Error& error, int status) const {
    if (error.is(errCanceled)) return error;
    return failure(error.is(errDeadlineExceeded) ? manners_.kindOfTimeout : Kind::failed, status, error.text());
}

std::string Api::excerpt(std::string_view text, size_t limit) const {
    // The key is replaced before the cut: a cut through the key would leave a piece that no longer
    // matches. The ellipsis comes on top of `limit`.
    const std::string safe = key_.empty() ? std::string(text) : replaceAll(text, key_, "[key]");
    return safe.size() <= limit ? safe : std::string(cutBytes(safe, limit)) + "…";
}

}  // namespace orvane::provider
