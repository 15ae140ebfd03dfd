/*
 * Converts bytes to and from Base64 and hexadecimal text. OpenSSL's block functions know only the
 * standard padded alphabet, so the encoder adapts their output to the other forms, and the decoder
 * checks its input and brings it into that form first.
 */
#include "base/encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace orvane {

std::string encodeBase64(std::string_view bytes, Base64 form) {
    // The text is a third longer than the bytes, so this bound keeps both lengths within OpenSSL's
    // int.
    INVARIANT(bytes.size() < INT_MAX / 2);
    // Four characters for each started group of three bytes: 32 bytes give 44, or 43 without
    // padding. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    EVP_EncodeBlock(writableBytes(text), unsignedBytes(bytes), static_cast<int>(bytes.size()));
    if (form != Base64::standard) text.resize(trimEnd(text, "=").size());
    if (form == Base64::url) {
        std::ranges::replace(text, '+', '-');
        std::ranges::replace(text, '/', '_');
    }
    return text;
}

Result<std::string> decodeBase64(std::string_view text, Base64 form) {
    static constexpr ErrorKind illegal{"illegal base64 data"};
    // In the unpadded forms a "=" stays in `digits`, and the loop below refuses it.
    std::string digits(form == Base64::standard ? trimEnd(text, "=") : text);
    const size_t padding = (4 - digits.size() % 4) % 4;
    // A padding of 3 means one character left over, whose 6 bits cannot hold a byte.
    if (padding == 3 || text.size() > INT_MAX / 2) return illegal;
    // "QQ==" passes; "QQ" and "QQ=" do not.
    if (form == Base64::standard && text.size() != digits.size() + padding) return illegal;

    const char sixtyTwo = form == Base64::url ? '-' : '+';
    const char sixtyThree = form == Base64::url ? '_' : '/';
    // This has to come before EVP_DecodeBlock, which would skip white space around the text.
    for (char& digit : digits) {
        if (isAsciiAlphanumeric(digit)) continue;
        if (digit != sixtyTwo && digit != sixtyThree) return illegal;
        digit = digit == sixtyTwo ? '+' : '/';
    }
    digits.append(padding, '=');

    std::string bytes(digits.size() / 4 * 3, '\0');
    if (EVP_DecodeBlock(writableBytes(bytes), unsignedBytes(digits), static_cast<int>(digits.size())) < 0) {
        return illegal;
    }
    // OpenSSL decodes padding as zero bytes: 43 characters are padded to 44 and give 33 bytes, of
    // which 32 are kept.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string encodeHex(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Where char is signed, a byte from 0x80 up would give a negative index without the cast.
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 15];
    }
    return text;
}

Result<std::string> decodeHex(std::string_view text) {
    if (text.size() % 2 != 0) return Error("odd number of hexadecimal digits");
    std::string bytes(text.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i]));
        const int low = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i + 1]));
        if (high < 0 || low < 0) return Error("not a hexadecimal digit");
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace orvane
