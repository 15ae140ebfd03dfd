#pragma once

#include "http/connection.h"

namespace orvane::http {

/// Turns one response into bytes, in one piece or several. Private to this package.
class ResponseWriter {
public:
    explicit ResponseWriter(Framing framing) : framing_(framing) {}

    /// The head, unless it has gone, and the body so far, which is taken from `response`.
    Output part(Response& response);
    /// The same, ending the response.
    Output last(Response& response);

    /// Says "Connection: close" if the head has yet to go.
    void closeAfterwards() { framing_.keepAlive = false; }
    bool keepsAlive() const { return framing_.keepAlive; }

private:
    enum class Length { known, open };

    std::string head(Response& response, Length length);
    Output take(Response& response, Length length);

    Framing framing_;
    bool started_ = false;
    bool bodiless_ = false;
    bool chunked_ = false;
    std::optional<int64_t> bytesOwed_;  ///< Of a length that the handler declared.
};

}  // namespace orvane::http
