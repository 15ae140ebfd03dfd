/*
 * Derives what the picker shows from a model's id alone, without asking the provider.
 */
#include "imagegen/models.h"

#include <vector>

#include "base/text.h"

namespace orvane::imagegen {
namespace {

// Splits at "-" and "_" and capitalises each piece. "dall-e" is taken off first, as it holds a
// dash itself: "dall-e-3" leaves "-3", whose empty piece is skipped, giving "DALL·E 3".
std::string label(std::string_view id) {
    std::vector<std::string> words;
    if (id.starts_with("dall-e")) words.emplace_back("DALL·E");
    const std::string rest = replaceAll(withoutPrefix(id, "dall-e"), "_", "-");
    for (const std::string_view piece : split(rest, "-")) {
        if (piece.empty()) continue;
        const size_t capitals = equalAsciiFold(piece, "gpt") ? piece.size() : size_t{isAsciiLetter(piece.front())};
        words.push_back(toUpper(piece.substr(0, capitals)).append(piece.substr(capitals)));
    }
    return join(words, " ");
}

}  // namespace

Model modelNamed(std::string_view id) { return {std::string(id), label(id), canReference(id)}; }

bool canReference(std::string_view id) {
    return id.starts_with("gpt-image") || (id.starts_with("gemini") && id.contains("image"));
}

}  // namespace orvane::imagegen
