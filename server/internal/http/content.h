#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "http/message.h"

namespace orvane::http {

/// Bytes that can be read by range, without holding them whole.
struct Content {
    using Sink = std::function<Result<>(std::string_view)>;

    std::string type;
    uint64_t size = 0;
    Time modified;
    /// Passes the `length` bytes from `offset` to `sink`, piece by piece.
    std::function<Result<>(uint64_t offset, uint64_t length, const Sink& sink)> read;
};

/// Answers with `content`, honouring conditional headers and byte ranges. When reading fails before
/// anything was sent the error is returned for the caller to answer; later, the connection is cut.
Result<> serveContent(const Request& request, Response& response, const Content& content);

/// `serveContent` for an open file, with the type that `name`'s extension stands for.
void serveFile(const Request& request, Response& response, const File& file, std::string_view name);

}  // namespace orvane::http
