#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/manifest.h"

namespace orvane::apps {

/// One version of an app. Its secrets travel with its manifest, so that a request under way can never
/// meet the secrets of another app that has taken over the id meanwhile.
struct App {
    Manifest manifest;
    std::string dir;  ///< Holds its files, and belongs to whoever placed them.
    TextMap secrets;  ///< By name; never an empty value.

    /// The settings that would give the declared secrets that have no value.
    Names missingSecrets() const;
    /// One of its files. Whatever lies outside its folder, is over 16 MiB or has no content type is a failure.
    Result<std::string> file(std::string_view path) const;
};

/// Stays valid, and unchanged, whatever happens to the catalogue.
using AppPointer = std::shared_ptr<const App>;
using AppsById = std::map<std::string, App, std::less<>>;

/// What the developer portal holds. The secrets here are the developers' stored keys.
struct PortalApps {
    AppsById live;           ///< The highest approved version of each app.
    std::vector<App> older;  ///< The other approved versions, which run with the live one's secrets.
    AppsById previews;       ///< Versions that are not approved, under ids of their own.
};

/// `checkFiles` of an app's folder: what it could serve, and what its manifest names. Reads its pictures.
Result<> checkFolder(const std::string& folder, const Manifest& manifest);

/// The setting that holds one secret of an app: APP_SECRET_PHOTO_TOOL_API_KEY.
std::string secretEnv(std::string_view id, std::string_view name);

/// The apps that this server can run. A local app hides a portal app of the same id, and that hides a
/// marketplace app. Safe from any thread: a change builds a new view, and readers see the old or the new.
class Catalog {
public:
    using Getenv = std::function<std::string(const std::string& name)>;

    /// Loads the newest version of each app in `localFolder`/id/version, logging and leaving out the bad ones.
    /// `allowed` is "all", "none" or a comma-separated list of ids. `getenv` gives trimmed values.
    Catalog(const std::string& localFolder, std::string_view allowed, Getenv getenv);

    void setRemote(AppsById apps);
    void setPortal(PortalApps apps);

    /// The current version; null when there is none, or it is not allowed. Previews are always allowed.
    AppPointer get(std::string_view id) const;
    /// The current version or an older approved one; null otherwise.
    AppPointer version(std::string_view id, std::string_view version) const;
    /// Ordered by name, without previews.
    std::vector<AppPointer> list() const;
    /// Of the listed apps, without repeats.
    Names hotlinkHosts() const;
    /// The local and portal apps, allowed or not, ordered by id: what this server can offer to others.
    std::vector<AppPointer> own() const;
    /// Whether a local or marketplace app has the id.
    bool taken(std::string_view id) const;

private:
    struct View;

    std::shared_ptr<const View> view() const;
    void rebuild();

    const Getenv getenv_;
    const std::optional<Names> allowed_;  ///< None allows every app.
    const AppsById local_;

    std::mutex changing_;  ///< Guards the next three, and is taken before `mutex_`.
    AppsById remote_;
    PortalApps portal_;
    std::set<std::string> clashes_;  ///< Those already logged.

    mutable std::mutex mutex_;
    std::shared_ptr<const View> view_;
};

}  // namespace orvane::apps
