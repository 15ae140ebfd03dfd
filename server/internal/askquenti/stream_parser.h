#pragma once

#include <string>
#include <string_view>

#include "askquenti/dialect.h"

namespace orvane::askquenti {

/// Finds the text in a stream of server-sent events, however its bytes are divided. For one thread.
class StreamParser {
public:
    explicit StreamParser(const Dialect& dialect) : dialect_(dialect) {}

    /// Adds what has arrived. No bytes at all mean that the body has ended.
    void feed(std::string_view bytes);
    /// The next piece of text; empty when more must be fed first, and once the stream has `ended`.
    Result<std::string> next();
    bool ended() const { return ended_; }

private:
    const Dialect& dialect_;
    std::string buffer_;
    size_t lineStart_ = 0;
    size_t searched_ = 0;  ///< No line ends between `lineStart_` and here.
    bool bodyEnded_ = false;
    bool ended_ = false;
};

}  // namespace orvane::askquenti
