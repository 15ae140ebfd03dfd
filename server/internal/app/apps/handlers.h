#pragma once

#include "app/apps/apps.h"
#include "app/core/rpc.h"

/// What this folder's files use of each other.
namespace orvane::app {

inline constexpr size_t maxAppUrlSize = 2048;
/// Of a request's body, a video's metadata and an app's saved object.
inline constexpr size_t maxAppDataSize = 64 * KiB;

inline json::Object appNotFound() { return errorResult("NOT_FOUND", "This app isn't available on this server."); }
inline json::Object appNotInstalled() { return errorResult("NOT_INSTALLED", "This app isn't installed."); }
inline json::Object appUnreachable() {
    return errorResult("PROVIDER_ERROR", "This app's service couldn't be reached.");
}
inline Error errAppRequestTooLarge() { return errInvalid("That request is too large."); }

/// The version that runs for the person; null unless they installed the app and approved all that it asks for.
Result<apps::AppPointer> activeApp(const db::Execer& db, const AppRuntime& runtime, const User& user,
                                   std::string_view appId);

/// The caller's access token for the app, refreshed if need be; empty without a usable account. Logs its failures.
Result<std::string> accountToken(Call& call, AppRuntime& runtime, const apps::App& app);

/// Sends the request in the caller's name, and words the outcome for the app.
Result<json::Value> appRequest(Call& call, AppRuntime& runtime, const apps::App& app, apps::Request request);

void registerAppInstalls(Server& server, const std::shared_ptr<AppRuntime>& runtime);
void registerAppRequests(Server& server, const std::shared_ptr<AppRuntime>& runtime);
void registerAppShares(Server& server, const std::shared_ptr<AppRuntime>& runtime);
void registerAppSettings(Server& server, const std::shared_ptr<AppRuntime>& runtime);
void registerAppAccounts(Server& server, const std::shared_ptr<AppRuntime>& runtime);
void registerAppFrames(Server& server, const std::shared_ptr<AppRuntime>& runtime);

}  // namespace orvane::app
