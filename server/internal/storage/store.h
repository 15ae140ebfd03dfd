#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/content.h"
#include "outbound/client.h"
#include "storage/signature.h"

namespace orvane::storage {

inline constexpr ErrorKind errNotFound{"object not found"};
inline constexpr ErrorKind errMissingParts{"upload is missing parts"};

struct Settings {
    std::string endpoint;  ///< "host:port"
    std::string accessKey;
    std::string secretKey;
    std::string bucket;
    bool useTls = false;
};

struct Object {
    std::string bytes;
    std::string contentType;
};

/// One bucket of an S3-compatible service. Safe from any thread. Nothing is retried, and a failure that
/// the service reported carries its code as `Error::peerCode`.
class Store {
public:
    /// Waits up to 30 seconds for the service, learns the bucket's region, and creates it if need be.
    static Result<Store> connect(const Context& ctx, const Settings& settings);

    Result<> put(const Context& ctx, std::string_view key, std::string_view contentType, std::string_view bytes) const;
    /// A missing key is `errNotFound`.
    Result<Object> get(const Context& ctx, std::string_view key) const;
    /// The object as content that is fetched by range, under `ctx`, while the store lives. A missing key is
    /// `errNotFound`.
    Result<http::Content> open(const Context& ctx, std::string_view key) const;
    /// Tries every key that is not empty, and joins the failures. A missing key is none.
    Result<> remove(const Context& ctx, const std::vector<std::string>& keys) const;

    /// Gives the upload's id.
    Result<std::string> beginUpload(const Context& ctx, std::string_view key, std::string_view contentType) const;
    /// Parts are numbered from 1; all but the last hold at least 5 MiB.
    Result<> putPart(const Context& ctx, std::string_view key, std::string_view uploadId, int64_t number,
                     std::string_view bytes) const;
    /// Unless the parts add up to `expectedSize` this fails with `errMissingParts`, and the upload stays
    /// open. Either way their sum is put in `receivedSize`, when that is given.
    Result<> finishUpload(const Context& ctx, std::string_view key, std::string_view uploadId, int64_t expectedSize,
                          int64_t* receivedSize = nullptr) const;
    Result<> abortUpload(const Context& ctx, std::string_view key, std::string_view uploadId) const;

private:
    struct Operation {
        std::string method;
        std::string_view key;  ///< Empty for the bucket itself.
        Query query;
        http::Headers headers;
        std::string_view body;
    };

    Store(Url endpoint, const Settings& settings);

    outbound::Request signedRequest(Operation operation) const;
    /// Fails unless the service reports success.
    Result<outbound::Response> perform(const Context& ctx, Operation operation) const;
    Result<> readRange(const Context& ctx, std::string_view key, uint64_t offset, uint64_t length,
                       const http::Content::Sink& sink) const;
    Result<bool> findBucket(const Context& ctx);
    Result<> createBucket(const Context& ctx) const;

    Url endpoint_;
    std::string bucket_;
    Credentials credentials_;
    outbound::Client client_;
};

}  // namespace orvane::storage
