/*
 * Checks when a signed report is accepted, by its age and by its list of signatures. valid() keeps
 * the signed message fixed and moves the current time, so one signature serves all the ages.
 */
#include "notify/reports.h"

#include <gtest/gtest.h>

namespace orvane::notify {
namespace {

const std::string key = "d2ViaG9vayBrZXk=";
const std::string signature = "bFx+0VPAh44S4MzrSC3bpxJ1fXeHOmeILsNwXgOuUnk=";
// The same second as the text in valid(), so age counts from the signed time.
const Time sent = fromUnixSeconds(1'700'000'000);

bool valid(std::string_view secret, std::string_view signatures, Duration age = 0s) {
    return validReport(secret, {"msg_1", "1700000000", signatures, "{}"}, after(sent, age));
}

TEST(Reports, AreValidForFiveMinutesEitherWay) {
    for (const Duration age : {-300s, 0s, 300s}) EXPECT_TRUE(valid(key, "v1," + signature, age));
    for (const Duration age : {-301s, 301s}) EXPECT_FALSE(valid(key, "v1," + signature, age));
    // The smallest 64-bit number: its distance from the current time does not fit in 64 bits.
    EXPECT_FALSE(validReport(key, {"msg_1", "-9223372036854775808", "v1," + signature, "{}"}, sent));
}

TEST(Reports, NeedOneRightSignatureOfTheFirstVersion) {
    // The key's prefix is optional, and neither a wrong signature nor a doubled space hides the
    // right one.
    EXPECT_TRUE(valid("whsec_" + key, "v1,b2xk  v1," + signature));
    for (const std::string& signatures : {std::string(), std::string("v1,"), signature, "v2," + signature}) {
        EXPECT_FALSE(valid(key, signatures)) << signatures;
    }
    EXPECT_FALSE(valid("not base64", "v1," + signature));
    EXPECT_FALSE(valid("whsec_", "v1,LzeNxZHo3O8fwpFJpLh/0B99ugILNFJw+/9lTgx0APs=")) << "signed with the empty key";
}

}  // namespace
}  // namespace orvane::notify
