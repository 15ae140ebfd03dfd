/*
 * Checks that hideSecrets masks secrets in whatever form they appear, and that KeyCipher opens a
 * sealed value only with the same key, the same place and unchanged bytes.
 */
#include "apps/fetcher.h"
#include "apps/key_cipher.h"
#include "support/results.h"

namespace orvane::apps {
namespace {

TEST(HideSecrets, LeavesNoPartOfAnySecretShowing) {
    // Masking "key" first would leave "-and-more" showing. The empty secret must match nothing.
    EXPECT_EQ(hideSecrets("key-and-more, key", {"key", "key-and-more", ""}), "[hidden], [hidden]");
    EXPECT_EQ(hideSecrets("abcdef.", {"cdef", "abcd"}), "[hidden].");
    EXPECT_EQ(hideSecrets("a b/c ?k=a+b%2Fc", {"a b/c"}), "[hidden] ?k=[hidden]");
    // The mark itself contains d, h and i, so text already masked must not be searched again.
    EXPECT_EQ(hideSecrets("d h", {"d", "h", "i"}), "[hidden] [hidden]");
}

TEST(KeyCipher, OpensOnlyWhatItSealedForThatPlace) {
    const KeyCipher cipher(std::string(32, 'k'));
    std::string sealed = must(cipher.seal("value", "demo/KEY"));
    EXPECT_EQ(must(cipher.open(sealed, "demo/KEY")), "value");
    EXPECT_NE(must(cipher.seal("value", "demo/KEY")), sealed);

    EXPECT_FALSE(cipher.open(sealed, "other/KEY"));
    EXPECT_FALSE(cipher.open(sealed.substr(0, 20), "demo/KEY"));
    EXPECT_FALSE(KeyCipher(std::string(33, 'k')).open(sealed, "demo/KEY"));
    // One flipped bit is enough to make opening fail.
    sealed[13] ^= 1;
    EXPECT_FALSE(cipher.open(sealed, "demo/KEY"));
    EXPECT_EQ(failureOf(KeyCipher(std::string(31, 'k')).seal("value", "")), "APP_KEYS_SECRET is not set");
}

}  // namespace
}  // namespace orvane::apps
