/*
 * Signs an S3 request by adding headers to it. signRequest first sets the headers that the
 * signature must cover, then reduces the request to one canonical text, derives a key for the day
 * and region, and puts the result into Authorization. Whatever it has read must stay unchanged
 * until the request is sent, and a request that already carries Authorization must not be signed
 * again.
 */
#include "storage/signature.h"

#include <fmt/core.h>

#include <map>

#include "base/crypto.h"
#include "base/text.h"

namespace orvane::storage {

void signRequest(outbound::Request& request, const Credentials& credentials, Time now) {
    const std::string stamp = formatUtc(now, "%Y%m%dT%H%M%SZ");
    const std::string bodyDigest = sha256Hex(request.body);
    // A proxy in front of the service may drop a default port, which would break the signature.
    const std::string_view defaultPort = request.url.scheme == "https" ? ":443" : ":80";
    request.headers.set("Host", withoutSuffix(request.url.host(), defaultPort));
    request.headers.set("x-amz-content-sha256", bodyDigest);
    request.headers.set("x-amz-date", stamp);

    std::map<std::string, std::string> sorted;
    // Names are lowered before the map sorts them, and runs of spaces in a value shrink to one, as
    // the service does on its side.
    for (const auto& [name, value] : request.headers) sorted[toLower(name)] = join(splitWords(value), " ");
    std::string lines;
    std::vector<std::string_view> names;
    for (const auto& [name, value] : sorted) {
        lines += fmt::format("{}:{}\n", name, value);
        names.push_back(name);
    }
    const std::string signedNames = join(names, ";");
    // `lines` already ends in a line break, so the one after it yields the required empty line.
    const std::string canonical = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.url.rawPath,
                                              request.url.rawQuery, lines, signedNames, bodyDigest);

    const std::string scope = fmt::format("{}/{}/s3/aws4_request", stamp.substr(0, 8), credentials.region);
    std::string key = "AWS4" + credentials.secretKey;
    // The key is hashed in turn with the date, the region, `s3` and `aws4_request`.
    for (const std::string_view step : split(scope, "/")) key = hmacSha256(key, step);
    const std::string signature =
        hmacSha256(key, fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope, sha256Hex(canonical)));
    request.headers.set("Authorization",
                        fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                    credentials.accessKey, scope, signedNames, encodeHex(signature)));
}

}  // namespace orvane::storage
