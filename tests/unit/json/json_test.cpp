/*
 * Pins down how JSON text is decoded into described structs, parsed into a Value and written back.
 * Comparing the text of a round trip lets one expectation cover both what was read and how it is
 * written. Further tests probe the grammar, the repair of broken text, the depth of nesting and
 * the memory that a decoded list may take.
 */
#include "base/text.h"
#include "json/value.h"
#include "support/results.h"

namespace orvane::json {
namespace {

// Serves both as a base class and as a list element, so inherited fields and nested records are
// covered together.
struct Base {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(Base, (), (designId))

struct Sample : Base {
    int64_t since = 0;
    std::optional<std::string> name;
    std::vector<Base> items;
    Raw ops;
    // `default` is a C++ keyword; the trailing underscore is dropped in JSON, where the field is
    // `default`.
    bool default_ = false;
    // Only these are left out when empty, so an unset `since` or `name` is still written, as 0 or
    // null.
    static constexpr std::string_view omitEmpty[] = {"items", "ops"};
};
// Fields are written in this order, behind those of the base.
BOOST_DESCRIBE_STRUCT(Sample, (Base), (since, name, items, ops, default_))

std::string roundTrip(std::string_view text, const Rules& rules = strict) {
    const auto sample = decode<Sample>(text, rules);
    return sample ? encode(*sample) : sample.error().text();
}

TEST(Json, DecodesRecordsStrictly) {
    // Names match in any case, the last value wins, and null leaves a plain string alone: designId
    // goes from "a" to "b" and stays there. Text after the value is ignored under `strict`. A
    // cut-off text is reported as such even when it also holds an unknown field.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"null", R"({"designId":"","since":0,"name":null,"default":false})"},
        {R"({"DESIGNID":"a","designId":"b","designId":null,"since":-3,"name":"","default":true} junk)",
         R"({"designId":"b","since":-3,"name":"","default":true})"},
        {R"({"ops":[ 1 ,2.50 ],"items":[{"designId":"x"}]})",
         R"({"designId":"","since":0,"name":null,"items":[{"designId":"x"}],"ops":[ 1 ,2.50 ],"default":false})"},
        {R"({"items":[{"extra":1}],"since":"x"})", R"(json: unknown field "extra")"},
        {R"({"designId":5})", R"(json: "designId" must be a string)"},
        {R"({"since":1.0})", R"(json: "since" must be a whole number in range)"},
        {R"({"since":9223372036854775808})", R"(json: "since" must be a whole number in range)"},
        {"[1]", "json: the value must be an object"},
        {R"({"extra":1,)", "unexpected end of JSON input"},
        {"", "EOF"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(roundTrip(text), expected) << text;
    // The default rules are the reverse of `strict` on two points: unknown fields are skipped, but
    // text after the value is refused.
    EXPECT_TRUE(decode<Sample>(R"({"extra":{"a":[]}})"));
    EXPECT_FALSE(decode<Sample>("{} junk"));
}

TEST(Json, RefusesWhatTheGrammarDoesNotAllow) {
    for (const auto* text : {"[1,]",   "[,1]",    "{,}",         R"({"a":1,})", R"({"a" 1})", "{1:2}", "[1 2]", "[}",
                             "{]",     "01",      "1.",          "-",           "+1",         "1e",    "nul",   "truex",
                             "\"\n\"", R"("\x")", R"("\u12g4")", R"("\u+123")", "\"",         " "}) {
        EXPECT_FALSE(isValid(text)) << text;
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(Json, RepairsTextAndKeepsNumbers) {
    // The surrogate pair becomes one emoji. The lone high half, the lone low half and the byte FF
    // each become U+FFFD, and the `A` after the high half survives.
    const Value value =
        must(parse("{\"b\":[1.50e+3,-0,true,{}],\"a\":\"\\ud83d\\ude00\\ud83d\\u0041\\udc00\xff<\\u0000\\/\"}"));
    EXPECT_EQ(encode(value), R"({"a":"😀�A��\u003c\u0000/","b":[1.50e+3,-0,true,{}]})");
    // Numbers from C++ have no spelling to keep, so 100.0 is written as 100, unlike the parsed
    // 1.50e+3 above.
    EXPECT_EQ(encode(Array{0.1, 1e21, 100.0, std::optional<int>(), "\u2028"}), R"([0.1,1e+21,100,null,"\u2028"])");

    std::string compacted;
    // The escaped quote must not end the string, or the spaces and the `<` after it would be
    // treated as lying outside. Members keep their order here, and 1.0 its spelling.
    writeCompacted(compacted, "{ \"z\" : \"a \\\" <\\\\\" ,\n\"a\" : [ 1.0 ] }");
    EXPECT_EQ(compacted, R"({"z":"a \" \u003c\\","a":[1.0]})");
}

TEST(Json, WhatARequestMayNestStaysReadableWhenWrapped) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(decode<Raw>(nested(maxRequestDepth), strict));
    EXPECT_FALSE(decode<Raw>(nested(maxRequestDepth + 1), strict));
    // parse allows at least 100 levels more than a request may use, which leaves room for whatever
    // wraps the request's value.
    EXPECT_TRUE(parse(nested(maxRequestDepth + 100)));
    EXPECT_FALSE(parse(nested(1'000'000)));
    EXPECT_FALSE(isValid(nested(1'000'000)));
}

TEST(Json, ARequestCannotGrowWithoutBoundAsItIsDecoded) {
    // For 3 this gives `[[],[],[]]`. `count` must be at least 1, or the subtraction wraps around.
    const auto listOf = [](size_t count) { return '[' + replaceAll(std::string(count - 1, ','), ",", "[],") + "[]]"; };
    using Lists = std::vector<std::vector<int>>;
    Rules rules = strict;
    rules.elementRoom /= 1024;
    // Room is counted in bytes of decoded elements, not of text: an empty list takes three
    // characters with its comma but a whole vector object in memory.
    const size_t most = rules.elementRoom / sizeof(Lists::value_type);
    EXPECT_TRUE(decode<Lists>(listOf(most), rules));
    Lists kept;
    EXPECT_EQ(failureOf(decodeInto(listOf(most + 9), kept, rules)), "json: the value must be shorter");
    // What was decoded before the refusal stays in `kept`, which shows exactly where decoding
    // stopped.
    EXPECT_EQ(kept.size(), most);
}

}  // namespace
}  // namespace orvane::json
