#include "app/apps/handlers.h"
#include "base/log.h"

namespace orvane::app {
namespace {

struct FetchRequest {
    std::string appId, url, method;
    apps::TextMap headers;
    std::string body;
};
BOOST_DESCRIBE_STRUCT(FetchRequest, (), (appId, url, method, headers, body))

Result<json::Value> explain(const Call& call, const apps::App& app, const Error& failure) {
    if (failure.is(apps::errHostNotInManifest)) {
        return errorResult("HOST_NOT_ALLOWED", "This app isn't allowed to reach that address.");
    }
    if (failure.is(apps::errSecretMissing)) {
        return errorResult("NOT_CONFIGURED",
                           "This app needs a key that hasn't been added to this server. Ask your administrator.");
    }
    if (failure.is(apps::errAccountNotConnected)) {
        return errorResult("NOT_CONNECTED", "Connect your account to use this app.");
    }
    if (failure.is(apps::errHostLimitReached)) {
        return errorResult("BUSY", "This app's service is busy on this server. Try again in a little while.");
    }
    if (failure.is(outbound::errResponseTooLarge) || failure.is(apps::errResponseTypeNotAllowed)) {
        return errorResult("BLOCKED", "That response can't be passed to an app.");
    }
    TRY(call.ctx.check());
    log::error("app fetch", {{"app", app.manifest.id}, {"err", failure}});
    return appUnreachable();
}

Result<json::Value> fetch(Call& call, AppRuntime& runtime, const FetchRequest& request) {
    TRY(requireVerified(call.user));
    if (request.url.size() > maxAppUrlSize || request.body.size() > maxAppDataSize) return errAppRequestTooLarge();
    const auto app = TRY(activeApp(call.db, runtime, call.user, request.appId));
    if (!app) return appNotInstalled();
    if (!runtime.limiter.allow(call.user.id + ':' + request.appId)) {
        return errorResult("RATE_LIMITED", "This app has made too many requests. Try again in a little while.");
    }
    return appRequest(call, runtime, *app,
                      {.url = request.url, .method = request.method, .headers = request.headers, .body = request.body});
}

}  // namespace

Result<json::Value> appRequest(Call& call, AppRuntime& runtime, const apps::App& app, apps::Request request) {
    request.person = call.user.id;
    if (app.manifest.needsAccount(request.url)) {
        auto token = accountToken(call, runtime, app);
        if (!token) return appUnreachable();
        request.account = *std::move(token);
    }
    auto response = runtime.fetcher.fetch(call.ctx, app, request);
    if (!response) return explain(call, app, response.error());

    json::Object result = resultOf({{"status", response->status}, {"contentType", response->contentType}});
    result["text"] = std::move(response->text);
    result["dataUrl"] = std::move(response->dataUrl);
    return result;
}

void registerAppRequests(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    handle(server, "Apps.fetch", runtime, fetch);
}

}  // namespace orvane::app
