/*
 * Loads app packages from disk and merges them with the portal's and the marketplace's apps into
 * one read-only view that answers the lookups. Local packages are read once, at construction; a
 * change of the other two sources stores the new set and builds the view again under `changing_`.
 * Building settles which source wins an id, hands out secrets from the settings, filters by the
 * allowed ids and adds the previews. The finished view is swapped in under `mutex_`, and a reader
 * takes a shared pointer to it, so a lookup works on one consistent state without holding a lock.
 */
#include "apps/catalog.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::apps {
namespace {

namespace fs = std::filesystem;

/// From the most trusted to the least.
enum class Source { local, portal, marketplace };

// The app is still writable here, so that `loadSecrets` can fill in its secrets; the view then
// shares the same object as const.
struct Entry {
    Source source;
    std::shared_ptr<App> app;
};
using Entries = std::map<std::string, Entry, std::less<>>;

/// Sorted; empty when the folder cannot be read.
std::vector<fs::path> childrenOf(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code failure;
    for (fs::directory_iterator child(folder, failure), end; !failure && child != end; child.increment(failure)) {
        children.push_back(child->path());
    }
    // Directory order is unspecified, so sorting makes the loading and its log repeatable.
    std::ranges::sort(children);
    return children;
}

// An error, such as a folder that may not be searched, counts as absent.
bool isPresent(const fs::path& path) {
    std::error_code failure;
    return fs::exists(path, failure);
}

bool isFolder(const fs::path& path) {
    std::error_code failure;
    return fs::is_directory(path, failure);
}

/// Reads a picture only when it may be served, so that a huge one costs nothing.
std::optional<PackageFile> fileBeneath(const fs::path& folder, std::string_view path) {
    const auto opened = File::openBeneath(folder.string(), path);
    if (!opened) return std::nullopt;
    PackageFile file{.size = opened->size};
    // Over the limit, the size comes back without bytes, which lets `checkFiles` tell a file that
    // is too large from one that is missing.
    if (file.size <= maxFileSize) {
        auto bytes = opened->read(0, file.size);
        if (!bytes) return std::nullopt;
        file.bytes = *std::move(bytes);
    }
    return file;
}

/// What `App::file` could be asked for: a symbolic link counts as what it leads to, when that is beneath the
/// folder too.
Result<FileSizes> servableSizes(const fs::path& folder) {
    FileSizes sizes;
    std::error_code failure;
    for (fs::recursive_directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::string path = entry->path().lexically_relative(folder).string();
        if (!validFile(path) || contentTypeOf(path).empty()) continue;
        // A file that can't be opened beneath the folder, such as a link that leads out of it, is
        // left out without an error.
        if (const auto opened = File::openBeneath(folder.string(), path)) sizes[path] = opened->size;
    }
    // A partial list would let an oversized file go unnoticed, so a walk that breaks off fails the
    // check.
    if (failure) return Error(failure.message()).wrap(folder.string());
    return sizes;
}

Result<App> loadApp(const fs::path& folder) {
    Manifest manifest = TRY(readManifest(folder.string()));
    // Ties a package to its place: a manifest with id "photo-tool" and version "1.2.0" must lie in
    // photo-tool/1.2.0.
    if (folder.filename() != manifest.version || folder.parent_path().filename() != manifest.id) {
        return Error("folder must be <id>/<version>, matching the manifest");
    }
    if (!isPresent(folder / manifest.entry)) return Error("entry file is missing");
    TRY(checkFolder(folder.string(), manifest));
    return App{.manifest = std::move(manifest), .dir = folder.string()};
}

AppsById loadLocal(const std::string& root) {
    AppsById apps;
    for (const fs::path& versions : childrenOf(root)) {
        for (const fs::path& folder : childrenOf(versions)) {
            if (!isFolder(folder)) continue;
            const Result<App> app =
                isPresent(folder / manifestFile) ? loadApp(folder) : Result<App>(Error("manifest.json is missing"));
            if (!app) {
                log::error("app package left out", {{"file", (folder / manifestFile).string()}, {"err", app.error()}});
                continue;
            }
            // The first version of an id is stored and then compared with itself, which changes
            // nothing. Later ones replace it only when newer: sorted as text, 1.10.0 comes before
            // 1.9.0, and 1.9.0 then fails to replace it.
            App& kept = apps.try_emplace(app->manifest.id, *app).first->second;
            if (newer(app->manifest.version, kept.manifest.version)) kept = *app;
        }
    }
    for (const auto& [id, app] : apps) log::info("app package", {{"id", id}, {"version", app.manifest.version}});
    return apps;
}

std::optional<Names> parseAllowed(std::string_view text) {
    // No list at all allows every app, while an empty list allows none. So "none" gives an empty
    // list, "none,photo" allows just photo, and "all" has its meaning only when it stands alone.
    if (trim(text).empty() || trim(text) == "all") return std::nullopt;
    Names ids = splitList(text);
    std::erase(ids, "none");
    return ids;
}

/// Gives each app its secrets from the settings, in place of stored keys of the same names.
///
/// One setting can stand for two secrets: "photo" with TOOL_API_KEY, and "photo-tool" with API_KEY. It goes
/// to the app from the more trusted source, and to neither when they are equals. Returns such settings, each
/// with the apps that claim it.
std::map<std::string, Names> loadSecrets(Entries& entries, const Catalog::Getenv& getenv) {
    struct Claim {
        Source source;
        App* app;
        std::string_view name;
    };
    std::map<std::string, std::vector<Claim>> claims;
    for (auto& [id, entry] : entries) {
        for (const std::string& name : entry.app->manifest.secrets) {
            auto& rivals = claims[secretEnv(id, name)];
            // A manifest may name a secret twice, which is no clash. Looking at the last rival is
            // enough, since the claims of one app are gathered together.
            const bool repeated = !rivals.empty() && rivals.back().app == entry.app.get();
            if (!repeated) rivals.push_back({entry.source, entry.app.get(), name});
        }
    }

    std::map<std::string, Names> clashes;
    for (auto& [setting, rivals] : claims) {
        // The most trusted claim comes first; equals stay in order of id.
        std::ranges::stable_sort(rivals, {}, &Claim::source);
        if (rivals.size() > 1) {
            for (const Claim& claim : rivals) clashes[setting].push_back(claim.app->manifest.id);
            // Only the first two matter: a local app wins over two marketplace apps that are
            // equals of each other, and the clash is still reported.
            if (rivals[0].source == rivals[1].source) continue;
        }
        std::string value = getenv(setting);
        // An unset setting leaves a stored key in place, and keeps empty values out of `secrets`.
        if (!value.empty()) rivals[0].app->secrets[std::string(rivals[0].name)] = std::move(value);
    }
    return clashes;
}

}  // namespace

Result<> checkFolder(const std::string& folder, const Manifest& manifest) {
    return checkFiles(manifest, "folder", TRY(servableSizes(folder)),
                      [&](std::string_view path) { return fileBeneath(folder, path); });
}

std::string secretEnv(std::string_view id, std::string_view name) {
    return fmt::format("APP_SECRET_{}_{}", toUpper(replaceAll(id, "-", "_")), name);
}

Names App::missingSecrets() const {
    Names settings;
    for (const std::string& name : manifest.secrets) {
        if (!secrets.contains(name)) settings.push_back(secretEnv(manifest.id, name));
    }
    return settings;
}

Result<std::string> App::file(std::string_view path) const {
    if (!validFile(path) || contentTypeOf(path).empty()) return Error("not a file of an app");
    const File opened = TRY(File::openBeneath(dir, path));
    if (opened.size > maxFileSize) return Error("file too large");
    return opened.read(0, opened.size);
}

// One state of the catalogue, filled by `rebuild` and never changed once it is published, so
// readers need no lock while they use it.
struct Catalog::View {
    std::map<std::string, AppPointer, std::less<>> current;  ///< The allowed apps and the previews.
    std::map<std::string, AppPointer, std::less<>> older;    ///< By "id/version".
    std::vector<AppPointer> listed;
    std::vector<AppPointer> own;
    Names hotlinkHosts;
    // Includes marketplace ids that a local or portal app hides, and ids that are not allowed.
    std::set<std::string, std::less<>> taken;
};

Catalog::Catalog(const std::string& localFolder, std::string_view allowed, Getenv getenv)
    : getenv_(std::move(getenv)), allowed_(parseAllowed(allowed)), local_(loadLocal(localFolder)) {
    // Needs the three members above to be set. No lock is taken, as no other thread can know the
    // object yet.
    rebuild();
}

void Catalog::setRemote(AppsById apps) {
    // Held until the new view is published, so that two changes at once can't leave the older one
    // in place.
    const std::lock_guard lock(changing_);
    remote_ = std::move(apps);
    rebuild();
}

void Catalog::setPortal(PortalApps apps) {
    const std::lock_guard lock(changing_);
    portal_ = std::move(apps);
    rebuild();
}

void Catalog::rebuild() {
    auto next = std::make_shared<View>();
    Entries entries;
    const auto add = [&](Source source, const AppsById& apps) {
        for (const auto& [id, app] : apps) {
            // The first source to bring an id keeps it, so the order of the three calls below
            // decides which app hides which.
            entries.try_emplace(id, Entry{source, std::make_shared<App>(app)});
            if (source != Source::portal) next->taken.insert(id);
        }
    };
    add(Source::local, local_);
    add(Source::portal, portal_.live);
    add(Source::marketplace, remote_);

    for (const auto& [setting, ids] : loadSecrets(entries, getenv_)) {
        // Each rebuild finds the same clashes again; a setting is logged only the first time.
        if (!clashes_.insert(setting).second) continue;
        log::warn("app secret claimed twice", {{"setting", setting}, {"apps", join(ids, ",")}});
    }

    for (const auto& [id, entry] : entries) {
        // Comes before the check of allowed ids, because `own` also holds the apps that this
        // server may not run.
        if (entry.source != Source::marketplace) next->own.push_back(entry.app);
        if (allowed_ && std::ranges::count(*allowed_, id) == 0) continue;
        next->current[id] = entry.app;
        next->listed.push_back(entry.app);
    }
    for (const auto& [manifest, dir, unused] : portal_.older) {
        const auto live = next->current.find(manifest.id);
        // An older version runs only while the portal's live version is the current one; a local
        // app of the same id shuts it out. `at` can't fail here, because `current` holds nothing
        // but ids from `entries` until the previews are added below.
        if (live == next->current.end() || entries.at(manifest.id).source != Source::portal) continue;
        next->older[manifest.id + '/' + manifest.version] =
            std::make_shared<App>(App{manifest, dir, live->second->secrets});
    }
    // Added after the secrets were handed out and the list was made, so previews keep the secrets
    // they came with and are not listed.
    for (const auto& [id, app] : portal_.previews) next->current[id] = std::make_shared<App>(app);

    // Apps with the same name stay in order of id.
    std::ranges::stable_sort(next->listed, {}, [](const AppPointer& app) -> auto& { return app->manifest.name; });
    for (const AppPointer& app : next->listed) {
        // Compares with the hosts gathered so far, so a host that two apps share is added once.
        std::ranges::move(missing(app->manifest.hotlinkHosts(), next->hotlinkHosts),
                          std::back_inserter(next->hotlinkHosts));
    }

    // Only the swap needs this lock; the slow work is done by now, so readers hardly wait.
    const std::lock_guard lock(mutex_);
    view_ = std::move(next);
}

std::shared_ptr<const Catalog::View> Catalog::view() const {
    const std::lock_guard lock(mutex_);
    return view_;
}

AppPointer Catalog::get(std::string_view id) const {
    const auto apps = view();
    const auto found = apps->current.find(id);
    return found != apps->current.end() ? found->second : nullptr;
}

AppPointer Catalog::version(std::string_view id, std::string_view version) const {
    const auto apps = view();
    const auto current = apps->current.find(id);
    if (current != apps->current.end() && current->second->manifest.version == version) return current->second;
    // An id holds no slash, so "id/version" can't be read in two ways.
    const auto older = apps->older.find(fmt::format("{}/{}", id, version));
    return older != apps->older.end() ? older->second : nullptr;
}

// The temporary pointer keeps the view alive until the copy that is returned has been made.
std::vector<AppPointer> Catalog::list() const { return view()->listed; }
Names Catalog::hotlinkHosts() const { return view()->hotlinkHosts; }
std::vector<AppPointer> Catalog::own() const { return view()->own; }
bool Catalog::taken(std::string_view id) const { return view()->taken.contains(id); }

}  // namespace orvane::apps
