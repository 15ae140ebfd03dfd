/*
 * Checks that passwords are hashed with a fresh salt and verified against the stored Argon2 text.
 */
#include "auth/password.h"

#include "support/results.h"

namespace orvane::auth {
namespace {

TEST(Password, IsStoredSaltedAndVerifiesOnlyItself) {
    const std::string stored = must(hashPassword({}, "correct horse"));
    // Unpadded base64 gives 22 characters for a 16-byte salt and 43 for a 32-byte hash.
    EXPECT_THAT(stored, testing::MatchesRegex(R"(\$argon2id\$v=19\$m=65536,t=2,p=2\$.{22}\$.{43})"));
    EXPECT_NE(stored, must(hashPassword({}, "correct horse")));
    EXPECT_TRUE(must(verifyPassword({}, "correct horse", stored)));
    EXPECT_FALSE(must(verifyPassword({}, "correct horse ", stored)));
}

TEST(Password, VerifiesUnderTheStoredParameters) {
    // One of Argon2's published test vectors.
    const auto stored = "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";
    // These costs are lower than those of new hashes, so verification must read them from the
    // text; older hashes then outlive a change of defaults.
    EXPECT_TRUE(must(verifyPassword({}, "password", stored)));
}

TEST(Password, AnUnreadableHashNeverMatches) {
    // Damaged text gives an error rather than false, which keeps it apart from a wrong password. A
    // missing version, another variant, zero passes, bad base64 and an empty hash all count.
    for (const char* stored :
         {"", "$argon2id$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgL", "$argon2i$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgL",
          "$argon2id$v=19$m=256,t=0,p=1$c29tZXNhbHQ$nf65EOgL", "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$!",
          "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$"}) {
        EXPECT_FALSE(verifyPassword({}, "password", stored).has_value()) << stored;
    }
}

}  // namespace
}  // namespace orvane::auth
