/*
 * Runs RPC methods behind one POST route. A request is first tied to a signed-in user; its
 * envelope then names a service and a method, and dispatch looks up "service.method" in the
 * server's table, which the handle functions fill before the server listens. A result goes out in
 * a success envelope and a refusal in an error envelope, while an unexpected error is logged and
 * replaced by a general message. The other functions build the refusals and result objects that
 * methods return.
 */
#include "app/core/rpc.h"

#include "app/core/hosts.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxRequestSize = 64 * MiB;

struct Envelope {
    std::string service;
    std::string method;
    json::Slice payload;
};
BOOST_DESCRIBE_STRUCT(Envelope, (), (service, method, payload))

struct Success {
    bool ok = true;
    json::Value result;
};
BOOST_DESCRIBE_STRUCT(Success, (), (ok, result))

/// The developer host shows pages about outside code, so it can do nothing else in a person's name.
bool rpcAllowedHere(const Call& call, const Envelope& envelope) {
    const bool isDeveloperMethod = envelope.service == "Developer";
    // The split works both ways: Developer methods run only on the developer host, which admits
    // just Apps.install besides them.
    if (!onDeveloperHost(call.server.cfg, call.request)) return !isDeveloperMethod;
    return isDeveloperMethod || (envelope.service == "Apps" && envelope.method == "install");
}

Result<json::Value> dispatch(Call& call, const Envelope& envelope) {
    const std::string name = envelope.service + '.' + envelope.method;
    const auto method = call.server.rpc.find(name);
    // An unknown method and one barred on this host get the same refusal, so the answer does not
    // tell them apart.
    if (method == call.server.rpc.end() || !rpcAllowedHere(call, envelope)) {
        return Error::refusal("UNKNOWN_METHOD", name + " is not available on the web.");
    }
    // Empty text is not valid JSON, so a call without a payload is handed on as an empty object.
    auto result = method->second(call, envelope.payload.empty() ? "{}" : envelope.payload.text);
    if (result || result.error().isRefusal()) return result;
    log::error("rpc failed", {{"method", name}, {"user", call.user.id}, {"err", result.error()}});
    return Error::refusal("INTERNAL", "Something went wrong. Please try again.");
}

Result<> handleRPC(Server& server, http::Request& request, http::Response& response) {
    auto signedIn = requireUser(server, request);
    // A session that could not be looked up is the server's failure, answered in the envelope like any other.
    if (!signedIn && signedIn.error().code() == "INTERNAL") {
        return Error::refusal("INTERNAL", signedIn.error().message(), 200);
    }
    const User user = TRY(std::move(signedIn));
    const auto envelope = readJSON<Envelope>(request, maxRequestSize);
    if (!envelope) return errInvalid("Invalid request body.");

    Call call{server, request.ctx, user, server.db(request.ctx), request, response};
    auto result = dispatch(call, *envelope);
    // A method's refusal gives up its own status here: the 403 of errForbidden goes out as 200
    // with the code NOT_PERMITTED. A missing sign-in (401) and an unreadable envelope (400) were
    // returned above and keep theirs.
    if (!result) return Error::refusal(result.error().code(), result.error().message(), 200);
    writeJSON(response, 200, Success{.result = *std::move(result)});
    return {};
}

Result<json::Value> getCapabilities(Call& call) {
    std::map<std::string_view, std::vector<std::string_view>> services;
    for (const auto& [name, handler] : call.server.rpc) {
        // "Document.rename" is listed as "rename" under "Document". The views point into the
        // table's keys, which stay unchanged while the server runs.
        const Halves halves = splitOnce(name, ".");
        services[halves.before].push_back(halves.after);
    }
    return json::Object{{"services", services}};
}

}  // namespace

Error errInvalid(std::string message) { return Error::refusal("INVALID_ARGUMENT", std::move(message), 400); }
Error errForbidden(std::string message) { return Error::refusal("NOT_PERMITTED", std::move(message), 403); }

Error unlessUnknown(std::string_view what, std::string_view designId, const Error& error) {
    if (!error.is(db::errOutcomeUnknown)) return error;
    log::warn(what, {{"design", designId}, {"err", error}});
    return errMayHaveChanged;
}

Result<> requireVerified(const User& user) {
    if (user.emailVerified) return {};
    return errForbidden("Verify your email address first — check your inbox for the link, or resend it from Home.");
}

json::Object resultOf(json::Object fields) {
    // Overwrites a member named "type" that the fields may already hold.
    fields["type"] = "RESULT";
    return fields;
}

json::Object errorResult(std::string_view code, std::string_view message) {
    return {{"type", "ERROR"}, {"code", code}, {"message", message}};
}

Result<json::Value> asErrorResult(const Error& error) {
    if (!error.isRefusal()) return error;
    return errorResult(error.code(), error.message());
}

json::Object withRaw(json::Object fields, std::string key, std::string raw) {
    // The text goes out as it stands, so it must already be valid JSON.
    fields[std::move(key)] = json::Raw{std::move(raw)};
    return fields;
}

void handle(Server& server, std::string_view name, Result<json::Value> (*method)(Call&)) {
    // A second method registered under the same name silently replaces the first.
    server.rpc[std::string(name)] = [method](Call& call, std::string_view) { return method(call); };
}

void registerRPC(Server& server) {
    route(server, "POST /api/rpc", handleRPC);
    handle(server, "HostCapabilities.getCapabilities", getCapabilities);
}

}  // namespace orvane::app
