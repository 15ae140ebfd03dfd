/*
 * Splits fed bytes into lines and hands the data lines to the dialect until one yields text.
 * Unfinished lines wait in the buffer for the next `feed`.
 */
#include "askquenti/stream_parser.h"

#include "base/text.h"

namespace orvane::askquenti {

void StreamParser::feed(std::string_view bytes) {
    buffer_.erase(0, lineStart_);
    // `searched_` moves back by the bytes just erased: 14 becomes 4 when the line began at 10.
    searched_ -= std::exchange(lineStart_, 0);
    bodyEnded_ = bytes.empty();
    // The added line break completes a last line that came without one.
    buffer_ += bodyEnded_ ? "\n" : bytes;
}

Result<std::string> StreamParser::next() {
    while (!ended_) {
        const size_t lineEnd = buffer_.find('\n', searched_);
        if (lineEnd == std::string::npos) {
            searched_ = buffer_.size();
            ended_ = bodyEnded_;
            break;
        }
        const std::string_view line = trim(std::string_view(buffer_).substr(lineStart_, lineEnd - lineStart_));
        lineStart_ = searched_ = lineEnd + 1;

        const std::string_view data = trim(withoutPrefix(line, "data:"));
        if (!line.starts_with("data:") || data.empty()) continue;
        StreamEvent event = TRY(dialect_.parseStreamEvent(data));
        ended_ = event.isLast;
        if (!event.text.empty()) return std::move(event.text);
    }
    return std::string();
}

}  // namespace orvane::askquenti
