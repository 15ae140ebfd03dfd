#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "app/core/user.h"

/// How a method is written:
///
///     struct RenameRequest {
///         std::string designId, name;
///     };
///     BOOST_DESCRIBE_STRUCT(RenameRequest, (), (designId, name))
///
///     Result<json::Value> rename(Call& call, const RenameRequest& request) { … }
///
///     handle(server, "Document.rename", rename);
///
/// A refusal reaches the person with its code and message. Any other error is logged and answered as
/// "INTERNAL". An outcome that the editor is built to show is a success holding an `errorResult`.
namespace orvane::app {

/// What a method is called with.
struct Call {
    Server& server;
    const Context& ctx;  ///< Ends when the client goes away.
    const User& user;
    const db::Session db;  ///< Bound to `ctx`.
    const http::Request& request;
    http::Response& response;  ///< For its write limit; the dispatcher writes the reply.
};

Error errInvalid(std::string message);
Error errForbidden(std::string message);

/// What a person is told of a change whose commit went out and was never answered: that it may have been made.
inline constexpr ErrorKind errMayHaveChanged{
    "The link to the database was lost before this change was confirmed, so it may have been made. Reload to see.",
    "OUTCOME_UNKNOWN"};
/// `errMayHaveChanged` for an error that is `db::errOutcomeUnknown`, logged as `what` with `design`; any other
/// error unchanged. So that nobody is told that a change failed when it may have been made.
Error unlessUnknown(std::string_view what, std::string_view designId, const Error& error);

/// The gate of features that publish, invite or reach outside services.
Result<> requireVerified(const User& user);

/// `fields`, with "type": "RESULT".
json::Object resultOf(json::Object fields = {});
json::Object errorResult(std::string_view code, std::string_view message);
/// A refusal as an `errorResult`; any other error unchanged.
Result<json::Value> asErrorResult(const Error& error);
/// `fields`, with one more member: stored JSON that is neither copied nor decoded on its way out.
json::Object withRaw(json::Object fields, std::string key, std::string raw);

/// Reads a payload strictly. Slices in the record last as long as the call.
template <class Request>
Result<Request> decode(std::string_view payload) {
    auto request = json::decode<Request>(payload, json::strict);
    if (!request) return errInvalid("Invalid request: " + request.error().message());
    return request;
}

/// Adds a method that takes a record. One that must check something before its payload is decoded takes a
/// `json::Slice` and calls `decode` itself.
template <class Request>
void handle(Server& server, std::string_view name, Result<json::Value> (*method)(Call&, const Request&)) {
    server.rpc[std::string(name)] = [method](Call& call, std::string_view payload) -> Result<json::Value> {
        return method(call, TRY(decode<Request>(payload)));
    };
}

/// Adds a method that ignores its payload.
void handle(Server& server, std::string_view name, Result<json::Value> (*method)(Call&));

/// The same two, for methods that are handed their area's own state.
template <class State, class Request>
void handle(Server& server, std::string_view name, std::shared_ptr<State> state,
            Result<json::Value> (*method)(Call&, std::type_identity_t<State>&, const Request&)) {
    server.rpc[std::string(name)] = [state, method](Call& call, std::string_view payload) -> Result<json::Value> {
        return method(call, *state, TRY(decode<Request>(payload)));
    };
}

template <class State>
void handle(Server& server, std::string_view name, std::shared_ptr<State> state,
            Result<json::Value> (*method)(Call&, std::type_identity_t<State>&)) {
    server.rpc[std::string(name)] = [state, method](Call& call, std::string_view) { return method(call, *state); };
}

/// Adds "POST /api/rpc" and "HostCapabilities.getCapabilities".
void registerRPC(Server& server);

}  // namespace orvane::app
