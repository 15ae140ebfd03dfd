/*
 * Keeps objects in one bucket of an S3 service, over signed HTTP requests. connect checks the
 * endpoint, lets findBucket learn the bucket's region and creates the bucket if it is missing. No
 * other method changes the region. Requests come from signedRequest; perform sends them and turns
 * error answers into an Error, while findBucket, open and readRange judge the answer themselves.
 * An upload in parts runs from beginUpload through putPart to finishUpload or abortUpload, tied
 * together by the upload id.
 */
#include "storage/store.h"

#include <fmt/core.h>

#include <limits>

#include "base/retry.h"
#include "base/text.h"
#include "xml/document.h"

namespace orvane::storage {
namespace {

constexpr std::string_view defaultRegion = "us-east-1";

/// A member of the error document in `body`; empty when the body is no such document.
std::string errorDetail(std::string_view body, std::string_view name) {
    const auto document = xml::Document::parse(trim(body));
    return document && document->root().name() == "Error" ? document->root().child(name).text() : "";
}

Error failureOf(const outbound::Response& response) {
    const std::string code = errorDetail(response.body, "Code");
    // This is the one code that becomes errNotFound. A missing bucket or upload stays an ordinary
    // failure, with its code kept for callers that compare it.
    if (code == "NoSuchKey") return Error(errNotFound).withPeerCode(code);
    const std::string reason = code.empty() ? "" : fmt::format(" {}: {}", code, errorDetail(response.body, "Message"));
    return Error(fmt::format("object store answered {}{}", response.status, reason)).withPeerCode(code);
}

}  // namespace

// The region is a first guess that findBucket may correct. Compression is off because open and
// readRange count bytes as they are stored.
Store::Store(Url endpoint, const Settings& settings)
    : endpoint_(std::move(endpoint)),
      bucket_(settings.bucket),
      credentials_{settings.accessKey, settings.secretKey, std::string(defaultRegion)},
      client_({.compression = outbound::Compression::none, .connectLimit = 10s, .headerLimit = 60s}) {}

Result<Store> Store::connect(const Context& ctx, const Settings& settings) {
    auto endpoint = Url::parse((settings.useTls ? "https://" : "http://") + settings.endpoint);
    // Comparing the parsed host with the setting refuses whatever else the setting contains:
    // `storage:9000/data` parses, but its host is `storage:9000`, which differs.
    if (!endpoint || endpoint->host() != settings.endpoint || !endpoint->hasDialablePort()) {
        return Error("S3_ENDPOINT must be a host and a port from 1 to 65535, without a scheme or a path");
    }
    Store store(*std::move(endpoint), settings);
    // The limit is set inside the lambda, so each call gets ten seconds of its own.
    const auto findBucket = [&] { return store.findBucket(ctx.withTimeout(10s)); };
    if (!TRY(awaitPeer(ctx, findBucket).wrap("object storage not reachable"))) {
        TRY(store.createBucket(ctx).wrap("create bucket"));
    }
    return store;
}

// Gives false if the bucket does not exist. The first request is signed for the region assumed so
// far; if the answer names another, that one is stored and the listing is sent once more, now
// signed for it.
Result<bool> Store::findBucket(const Context& ctx) {
    // A listing rather than HEAD, whose answer has no body in which to name the right region.
    const auto list = [&] { return client_.fetch(ctx, signedRequest({"GET", "", {{"max-keys", "1"}}})); };
    outbound::Response response = TRY(list());
    std::string region(response.headers.get("x-amz-bucket-region"));
    if (region.empty()) region = errorDetail(response.body, "Region");
    if (!region.empty() && region != credentials_.region) {
        // The region becomes part of a host name and of the signature's scope, whose parts are
        // split at slashes. A name that needs escaping, such as `a/b`, would break both.
        if (percentEncode(region) != region) return Error("object store named an invalid region");
        credentials_.region = region;
        if (endpoint_.hostname == "s3.amazonaws.com") endpoint_.hostname = "s3." + region + ".amazonaws.com";
        response = TRY(list());
    }
    if (!response.ok() && response.status != 404) return failureOf(response);
    return response.ok();
}

Result<> Store::createBucket(const Context& ctx) const {
    std::string body;
    // S3 takes a request without a body to mean the default region and does not accept that region
    // as a constraint.
    if (credentials_.region != defaultRegion) {
        body = "<CreateBucketConfiguration><LocationConstraint>" + credentials_.region +
               "</LocationConstraint></CreateBucketConfiguration>";
    }
    const auto created = perform(ctx, {.method = "PUT", .body = body});
    // Another server that started with us may have been quicker.
    if (!created && created.error().peerCode() != "BucketAlreadyOwnedByYou") return created.error();
    return {};
}

outbound::Request Store::signedRequest(Operation operation) const {
    outbound::Request request{.method = std::move(operation.method),
                              .url = endpoint_,
                              .headers = std::move(operation.headers),
                              .body = operation.body,
                              .maxBodySize = std::numeric_limits<size_t>::max()};
    // The bucket goes into the path and not into the host name. Slashes in the key stay as they
    // are, so key `a/b c` in bucket `x` gives `/x/a/b%20c`.
    request.url.rawPath = '/' + percentEncode(bucket_);
    if (!operation.key.empty()) request.url.rawPath += '/' + percentEncode(operation.key, "/");
    // Form encoding writes a space as a plus, but the signature needs %20. A real plus is already
    // %2B by then and is not touched.
    request.url.rawQuery = replaceAll(operation.query.encode(), "+", "%20");
    // Signing comes last because it covers the method, path, query, headers and body set above.
    signRequest(request, credentials_, systemClock().now());
    return request;
}

Result<outbound::Response> Store::perform(const Context& ctx, Operation operation) const {
    // A write can fail after its status has been sent: the answer is then a 200 holding an error.
    const bool answersWithObject = operation.method == "GET" && operation.query.pairs().empty();
    outbound::Response response = TRY(client_.fetch(ctx, signedRequest(std::move(operation))));
    // A plain GET is left out because its body is the stored object, which may itself be an XML
    // document that looks like an error.
    const bool holdsError = !answersWithObject && !response.body.empty() && !errorDetail(response.body, "Code").empty();
    if (!response.ok() || holdsError) return failureOf(response);
    return response;
}

Result<> Store::put(const Context& ctx, std::string_view key, std::string_view contentType,
                    std::string_view bytes) const {
    TRY(perform(ctx, {.method = "PUT", .key = key, .headers = {{"Content-Type", contentType}}, .body = bytes}));
    return {};
}

Result<Object> Store::get(const Context& ctx, std::string_view key) const {
    // Without a key the path would name the bucket, and the answer would be a listing instead of
    // an object.
    if (key.empty()) return errNotFound;
    outbound::Response response = TRY(perform(ctx, {"GET", key}));
    return Object{std::move(response.body), std::string(response.headers.get("Content-Type"))};
}

Result<http::Content> Store::open(const Context& ctx, std::string_view key) const {
    if (key.empty()) return errNotFound;
    const outbound::Response response = TRY(client_.fetch(ctx, signedRequest({"HEAD", key})));
    // An answer to HEAD has no body, so there is no error code to read and the status alone tells
    // that the object is missing.
    if (response.status == 404) return errNotFound;
    const int64_t size = parseInteger(response.headers.get("Content-Length")).value_or(-1);
    if (!response.ok() || size < 0) return failureOf(response);
    // `read` runs after this method has returned. It therefore owns a copy of the key, but it
    // holds a plain pointer to this Store, which must stay in place until the content has been
    // read.
    return http::Content{.type = std::string(response.headers.get("Content-Type")),
                         .size = static_cast<uint64_t>(size),
                         .modified = parseHttpDate(response.headers.get("Last-Modified")).value_or(Time()),
                         .read = [this, ctx, ownKey = std::string(key)](uint64_t offset, uint64_t length,
                                                                        const http::Content::Sink& sink) {
                             return readRange(ctx, ownKey, offset, length, sink);
                         }};
}

Result<> Store::readRange(const Context& ctx, std::string_view key, uint64_t offset, uint64_t length,
                          const http::Content::Sink& sink) const {
    // Both ends of the range are included: offset 100 and length 50 give `bytes=100-149`.
    const std::string range = fmt::format("bytes={}-{}", offset, offset + length - 1);
    outbound::Request request = signedRequest({.method = "GET", .key = key, .headers = {{"Range", range}}});
    // `length` is unsigned and shrinks with each piece below, so the count relies on this limit.
    // The signature does not cover it, so it can be set after signing.
    request.maxBodySize = length;
    outbound::Stream stream = TRY(client_.open(ctx, std::move(request)));
    const int status = stream.head().status;
    // Status 200 means that the range was ignored and the object is sent from its first byte,
    // which is of use just when the range starts there too.
    if (status != 206 && (status != 200 || offset != 0)) return failureOf(stream.head());
    // Reading on to the end keeps the connection fit for reuse.
    for (std::string piece = TRY(stream.read()); !piece.empty(); piece = TRY(stream.read())) {
        length -= piece.size();
        TRY(sink(piece));
    }
    // A stream that ends early would otherwise pass for a complete range.
    if (length > 0) return Error("object store sent too few bytes");
    return {};
}

Result<> Store::remove(const Context& ctx, const std::vector<std::string>& keys) const {
    std::vector<std::string> failures;
    for (const std::string& key : keys) {
        // A DELETE without a key would be aimed at the bucket itself.
        if (key.empty()) continue;
        const auto removed = perform(ctx, {"DELETE", key});
        // An object that is already gone counts as removed, so the same list can be given again.
        // Other failures are collected, and the remaining keys are still tried.
        if (!removed && !removed.failedWith(errNotFound)) failures.push_back(removed.error().text());
    }
    if (!failures.empty()) return Error(join(failures, "\n"));
    return {};
}

// The content type has to be given here, since it belongs to the finished object and neither
// putPart nor finishUpload sends it.
Result<std::string> Store::beginUpload(const Context& ctx, std::string_view key, std::string_view contentType) const {
    const auto response = TRY(perform(ctx, {"POST", key, {{"uploads", ""}}, {{"Content-Type", contentType}}}));
    std::string id = TRY(xml::Document::parse(response.body)).root().child("UploadId").text();
    if (id.empty()) return Error("object store gave no upload id");
    return id;
}

// Sending a number again replaces that part. The ETag in the answer is not needed, as finishUpload
// asks the service for the list.
Result<> Store::putPart(const Context& ctx, std::string_view key, std::string_view uploadId, int64_t number,
                        std::string_view bytes) const {
    Query query{{"partNumber", std::to_string(number)}, {"uploadId", std::string(uploadId)}};
    TRY(perform(ctx, {.method = "PUT", .key = key, .query = std::move(query), .body = bytes}));
    return {};
}

// Builds the closing request from the service's own list of parts, so the caller need not remember
// them. If the sizes do not add up to `expectedSize`, the upload stays open and the missing parts
// can still be sent.
Result<> Store::finishUpload(const Context& ctx, std::string_view key, std::string_view uploadId, int64_t expectedSize,
                             int64_t* receivedSize) const {
    const Query upload{{"uploadId", std::string(uploadId)}};
    std::string parts;
    int64_t sum = 0;
    // Each page holds at most 1000 parts and starts after `marker`. With 2500 parts numbered from
    // 1 without gaps, the markers are 0, 1000 and 2000, and the third page ends the loop.
    for (int64_t marker = 0;;) {
        Query page = upload;
        page.add("max-parts", "1000");
        page.add("part-number-marker", std::to_string(marker));
        const auto listing = TRY(xml::Document::parse(TRY(perform(ctx, {"GET", key, page})).body));
        for (const xml::Element part : listing.root().children("Part")) {
            const auto size = parseInteger(part.child("Size").text());
            if (!size || __builtin_add_overflow(sum, *size, &sum)) return Error("object store listed an invalid part");
            parts += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>",
                                 escapeHtml(part.child("PartNumber").text()), escapeHtml(part.child("ETag").text()));
        }
        if (listing.root().child("IsTruncated").text() != "true") break;
        const int64_t next = parseInteger(listing.root().child("NextPartNumberMarker").text()).value_or(0);
        // A marker that is missing or does not grow would fetch the same page for ever.
        if (next <= marker) return Error("object store's listing does not advance");
        marker = next;
    }
    // Set before the comparison, so the caller learns the sum even when it gets errMissingParts.
    // After a failed listing it is left alone.
    if (receivedSize != nullptr) *receivedSize = sum;
    // An upload without parts is refused even if `expectedSize` is 0 and the sums agree.
    if (parts.empty() || sum != expectedSize) return errMissingParts;

    const std::string body = "<CompleteMultipartUpload>" + parts + "</CompleteMultipartUpload>";
    TRY(perform(ctx, {"POST", key, upload, {{"Content-Type", "application/xml"}}, body}));
    return {};
}

// Ends the upload, and its id with it. An id that the service no longer knows is reported as an
// error, not as errNotFound.
Result<> Store::abortUpload(const Context& ctx, std::string_view key, std::string_view uploadId) const {
    TRY(perform(ctx, {"DELETE", key, {{"uploadId", std::string(uploadId)}}}));
    return {};
}

}  // namespace orvane::storage
