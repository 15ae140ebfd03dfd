#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

/// What is said to a language model and what it says back, in no provider's form.
namespace orvane::askquenti {

/// The texts outlive the call.
struct Prompt {
    std::string_view system;
    std::string_view user;
    int maxTokens = 0;
};

struct Tool {
    std::string name;
    std::string description;
    json::Raw schema;  ///< A JSON Schema of its input.
};
BOOST_DESCRIBE_STRUCT(Tool, (), (name, description, schema))

struct ToolCall {
    std::string id;
    std::string name;
    json::Raw input;
};
BOOST_DESCRIBE_STRUCT(ToolCall, (), (id, name, input))

struct ToolResult {
    std::string id;  ///< Of the call that it answers.
    std::string content;
    bool isError = false;
};
BOOST_DESCRIBE_STRUCT(ToolResult, (), (id, content, isError))

/// One entry of a history: an earlier `Turn::assistant`, or else the results of that turn's calls.
struct TurnMessage {
    std::optional<json::Raw> assistant;
    std::vector<ToolResult> results;
};
BOOST_DESCRIBE_STRUCT(TurnMessage, (), (assistant, results))

enum class Stop {
    done,       ///< The model has answered, and wants no tool.
    tools,      ///< It wants the calls made.
    maxTokens,  ///< It was cut off, and its calls are dropped.
    refusal,    ///< It declined.
};

struct Turn {
    std::string text;
    std::vector<ToolCall> calls;
    Stop stop = Stop::done;
    json::Raw assistant;  ///< The message in the provider's own form, to be replayed unchanged.
};

}  // namespace orvane::askquenti
