#include "http/request_parser.h"

#include <algorithm>
#include <limits>

#include "base/ip_address.h"
#include "base/text.h"

namespace orvane::http {
namespace {

namespace wire = boost::beast::http;

Error badRequest() { return Error::refusal("BAD_REQUEST", "400 Bad Request", 400); }
Error headTooLarge() { return Error::refusal("BAD_REQUEST", "431 Request Header Fields Too Large", 431); }

/// A name of non-empty labels, with one trailing dot or none, or an IPv6 address in brackets; then a port or
/// none. Empty when the request names no host.
bool isHost(std::string_view text) {
    std::string_view name = text;
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos && !text.ends_with(']')) {
        const std::string_view port = text.substr(colon + 1);
        if (!port.empty() && !isPortNumber(port)) return false;
        name = text.substr(0, colon);
    }
    if (name.starts_with('[') && name.ends_with(']')) {
        const std::string_view address = name.substr(1, name.size() - 2);
        return address.contains(':') && IpAddress::parse(address);
    }
    const auto isLabel = [](std::string_view label) {
        return !label.empty() &&
               std::ranges::all_of(label, [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '_'; });
    };
    return text.empty() || std::ranges::all_of(split(withoutSuffix(name, "."), "."), isLabel);
}

}  // namespace

RequestParser::RequestParser() {
    header_limit(maxHeadSize);
    body_limit(std::numeric_limits<uint64_t>::max());  // Each handler has a limit of its own.
}

void RequestParser::on_request_impl(wire::verb /*verb*/, View method, View target, int version, Code& /*code*/) {
    request.method = std::string_view(method);
    request.target = std::string_view(target);
    framing_.isHttp11 = version == 11;
}

void RequestParser::on_field_impl(wire::field /*field*/, View name, View value, Code& /*code*/) {
    if (!inTrailers_) request.headers.add(name, value);
}

size_t RequestParser::on_body_impl(View bytes, Code& /*code*/) {
    body += std::string_view(bytes);
    return bytes.size();
}

Result<> RequestParser::checkHead() {
    const Headers& headers = request.headers;
    // Wherever a proxy in front of us could see the request end at another byte than we do, refuse it.
    if (const auto codings = headers.getAll("Transfer-Encoding"); !codings.empty()) {
        if (codings.size() > 1 || !equalAsciiFold(codings[0], "chunked")) return badRequest();
        if (!framing_.isHttp11 || headers.has("Content-Length")) return badRequest();
    }
    for (const std::string_view length : headers.getAll("Content-Length")) {
        if (!std::ranges::all_of(length, isAsciiDigit) || length != headers.get("Content-Length")) return badRequest();
    }
    const size_t hosts = headers.getAll("Host").size();
    if (hosts > 1 || (hosts == 0 && framing_.isHttp11) || !headers.isSafe()) return badRequest();

    request.host = headers.get("Host");
    if (!request.target.starts_with('/')) {
        // Browsers never send a whole address as the target. A proxy in front of us routes by Host, so a target
        // on another host would reach what that proxy never meant to let through.
        const auto url = Url::parse(request.target);
        if (!url || !url->isHttp() || (hosts == 1 && !equalAsciiFold(url->host(), request.host))) return badRequest();
        request.host = url->host();
        request.target =
            (url->rawPath.empty() ? "/" : url->rawPath) + (url->rawQuery.empty() ? "" : '?' + url->rawQuery);
    }
    auto path = percentDecode(request.rawPath());
    if (!path || path->contains('\0') || !isHost(request.host)) return badRequest();
    request.path = *std::move(path);

    if (const auto length = content_length()) request.contentLength = *length;
    framing_.keepAlive = keep_alive();
    framing_.isHead = request.method == "HEAD";
    expectsContinue_ = framing_.isHttp11 && equalAsciiFold(headers.get("Expect"), "100-continue");
    return {};
}

Result<> RequestParser::consume(std::string& input) {
    size_t used = 0;
    while (used < input.size() && !is_done()) {
        const bool hadHead = hasHead();
        Code code;
        used += put(boost::asio::buffer(input) + used, code);
        if (code == wire::error::need_more) {
            // The library bounds the head, but not a chunk's size line or the trailers.
            if (input.size() - used > maxHeadSize) return hadHead ? badRequest() : headTooLarge();
            break;
        }
        if (code) return code == wire::error::header_limit ? headTooLarge() : badRequest();
        if (!hadHead && hasHead()) TRY(checkHead());
    }
    input.erase(0, used);
    return {};
}

}  // namespace orvane::http
