#include "app/apps/handlers.h"
#include "base/text.h"
#include "db/jsonb.h"

namespace orvane::app {
namespace {

struct SetSettingsRequest {
    std::string appId;
    json::Slice value;
};
BOOST_DESCRIBE_STRUCT(SetSettingsRequest, (), (appId, value))

struct ReportRequest {
    std::string appId, reason;
};
BOOST_DESCRIBE_STRUCT(ReportRequest, (), (appId, reason))

Result<json::Value> getSettings(Call& call, const AppRef& request) {
    auto settings = TRY(call.db.maybe<json::Raw>("SELECT settings FROM app_installs WHERE user_id = $1 AND app_id = $2",
                                                 call.user.id, storableText(request.appId)));
    if (!settings) return appNotInstalled();
    return withRaw(resultOf(), "value", std::move(settings->text));
}

Result<json::Value> setSettings(Call& call, const SetSettingsRequest& request) {
    if (request.value.text.size() > maxAppDataSize) return errInvalid("An app can save up to 64 KB.");
    if (!request.value.text.starts_with('{')) return errInvalid("Settings must be an object.");
    // Reading it mends broken characters, which the database would refuse.
    const json::Value value = TRY(json::parse(request.value.text));
    if (!db::fitsJsonb(value)) return errInvalid("Settings can't hold a NUL character or a number out of range.");

    const int64_t changed = TRY(call.db.exec("UPDATE app_installs SET settings = $3 WHERE user_id = $1 AND app_id = $2",
                                             call.user.id, storableText(request.appId), json::encode(value)));
    return changed > 0 ? resultOf() : appNotInstalled();
}

Result<json::Value> report(Call& call, AppRuntime& runtime, const ReportRequest& request) {
    TRY(requireVerified(call.user));
    const std::string_view reason = trim(request.reason);
    if (reason.empty() || countCharacters(reason) > 1000)
        return errInvalid("Say what is wrong, in up to 1000 characters.");
    if (!runtime.catalog.get(request.appId)) return appNotFound();
    TRY(call.db.exec(
        "INSERT INTO app_reports(app_id, user_id, reason) VALUES ($1, $2, $3) "
        "ON CONFLICT (app_id, user_id) DO UPDATE SET reason = excluded.reason, created_at = now(), resolved_at = NULL",
        request.appId, call.user.id, storableText(reason)));
    return resultOf();
}

}  // namespace

void registerAppSettings(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    handle(server, "Apps.getSettings", getSettings);
    handle(server, "Apps.setSettings", setSettings);
    handle(server, "Apps.report", runtime, report);
}

}  // namespace orvane::app
