#include "askquenti/answers.h"
#include "askquenti/stream_parser.h"
#include "fuzzer.h"

namespace orvane::askquenti {
namespace {

/// The pieces of a stream that arrives `step` bytes at a time, and how it ended.
std::string transcript(const Dialect& dialect, std::string_view stream, size_t step) {
    std::string heard;
    for (StreamParser parser(dialect); !parser.ended();) {
        const auto piece = parser.next();
        if (!piece) return heard + piece.error().text();
        if (!piece->empty()) {
            heard += *piece + '|';
            continue;
        }
        parser.feed(stream.substr(0, step));
        stream.remove_prefix(std::min(step, stream.size()));
    }
    return heard;
}

}  // namespace
}  // namespace orvane::askquenti

// The input is a provider's answer, streamed or whole.
void orvane::fuzz(std::string_view input) {
    using namespace askquenti;
    for (const Dialect* dialect : {&openAIDialect(), &anthropicDialect()}) {
        INVARIANT(transcript(*dialect, input, 1) == transcript(*dialect, input, input.size()));
        if (const auto turn = dialect->parseTurn(input)) INVARIANT(json::isValid(turn->assistant.text));
    }
    extractJSONObject(input);
    generatedPage(input);
}
