/*
 * Checks how long agent runs are remembered, on a clock the test moves by hand, and that a
 * provider's tool turn is kept exactly as it arrived while its text, calls and stop reason are
 * read from it.
 */
#include "askquenti/agent.h"

#include "askquenti/dialect.h"
#include "support/results.h"

namespace orvane::askquenti {
namespace {

TEST(AgentRuns, AreForgottenByTheFirstStartAfterTheirHour) {
    ManualClock clock;
    AgentRuns runs(clock);
    runs.start("ada", "old", "Bees");
    clock.advance(1h);
    runs.start("bob", "new", "Wasps");
    clock.advance(1s);
    EXPECT_EQ(runs.find("ada", "old")->firstMessage, "Bees");
    // At an hour and a second the old run can still be found, since find forgets nothing; this
    // start drops it. Bob's run is one second old and stays.
    runs.start("bob", "newer", "Ants");
    EXPECT_EQ(runs.find("ada", "old"), nullptr);
    EXPECT_NE(runs.find("bob", "new"), nullptr);
}

TEST(ToolTurns, KeepTheProvidersMessageByteForByte) {
    const std::string message = R"({"n": 1.0, "tool_calls": [{"id": "a", "function": {"arguments": "{\"cut"}}]})";
    const Turn call = must(openAIDialect().parseTurn(R"({"choices": [{"message": )" + message + "}]}"));
    EXPECT_EQ(call.assistant.text, message);
    // The arguments are a JSON string whose content is cut short, so the call gets an empty object
    // instead, though the message keeps the original.
    EXPECT_EQ(call.calls.at(0).input.text, "{}");

    const std::string blocks = R"([{"type": "thinking", "signature": "\u0041"}, {"type": "text", "text": "a"},
                                   {"type": "tool_use", "input": {}}, {"type": "text", "text": "b"}])";
    const Turn mixed = must(anthropicDialect().parseTurn(R"({"content": )" + blocks + "}"));
    EXPECT_EQ(mixed.assistant.text, blocks);
    EXPECT_EQ(mixed.text, "ab");
    EXPECT_EQ(mixed.stop, Stop::tools);
}

TEST(ToolTurns, AGatewayWithoutAKeyIsSentNone) { EXPECT_FALSE(openAIDialect().headers("").has("Authorization")); }

}  // namespace
}  // namespace orvane::askquenti
