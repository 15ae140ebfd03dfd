/*
 * Relays commands from phones to a presenter's editor through sessions held in memory. A phone's
 * command is queued and moves the session's page at once; the next sync hands the queue to the
 * editor and stores the editor's view, which polling phones then read. One mutex guards all
 * sessions, and a session pointer is used only while it is held. Expiry follows the wall clock,
 * and the presence of devices the monotonic one.
 */
#include "live/remote_hub.h"

#include <array>
#include <utility>

namespace orvane::live {
namespace {

// Leaves out I, O, l, 0 and 1, which are easily mistaken for one another. 32 characters out of
// these 57 leave room for about 186 bits.
constexpr std::string_view remoteTokenAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr size_t tokenSize = 32;

constexpr auto remoteCommandKinds = std::to_array<std::string_view>({"next", "prev", "first", "magic"});
constexpr auto magicEffects =
    std::to_array<std::string_view>({"blur", "quiet", "bubbles", "confetti", "drumroll", "curtain", "mic", "clear"});

constexpr size_t maxSessionsPerPresenter = 10;
constexpr Duration lifetime = 24h;
constexpr size_t maxWaitingCommands = 50;
constexpr size_t maxPollingDevices = 50;
constexpr Duration connectedSpan = 10s;
constexpr size_t maxNotesSize = 20'000;

Error errSessionEnded() { return Error::refusal("NOT_FOUND", "This remote session has ended.", 404); }

// Stays within the slides: with 5 pages, "next" on page 4 gives 4 again. "magic" leaves the page
// alone. Relies on `pages` being at least 1, which the session's default and `sync` ensure.
int64_t pageAfter(std::string_view kind, const Slide& slide) {
    if (kind == "next") return std::min(slide.page + 1, slide.pages - 1);
    if (kind == "prev") return std::max<int64_t>(slide.page - 1, 0);
    return kind == "first" ? 0 : slide.page;
}

}  // namespace

bool isRemoteCommand(std::string_view kind, std::string_view effect) {
    // Compares two truths: "next" with "blur" fails as false against true, "magic" without an
    // effect as true against false.
    return std::ranges::count(remoteCommandKinds, kind) > 0 &&
           (kind == "magic") == (std::ranges::count(magicEffects, effect) > 0);
}

RemoteHub::RemoteHub(const Clock& clock) : clock_(clock), sessions_(remoteTokenAlphabet, tokenSize) {}

void RemoteHub::Session::forgetSilentDevices(Instant now) {
    std::erase_if(devices, [&](const auto& device) { return now - device.second > connectedSpan; });
}

// Accepts null, so that the result of a lookup can be passed straight in.
bool RemoteHub::isRunning(const Session* session) const {
    return session != nullptr && session->expires >= clock_.now();
}

Result<RemoteStarted> RemoteHub::start(const std::string& ownerId, std::string_view title) {
    const Time expires = after(clock_.now(), lifetime);
    const std::scoped_lock lock(mutex_);
    // Comes before the count, so that expired sessions do not use up the presenter's allowance.
    sessions_.sweep([&](const Session& session) { return !isRunning(&session); });
    if (sessions_.countOf(ownerId) >= maxSessionsPerPresenter) {
        return Error::refusal("INVALID_ARGUMENT", "Too many remote sessions are running. Stop one first.");
    }
    return RemoteStarted{sessions_.add(ownerId, {.title = sessionTitle(title), .expires = expires}),
                         unixMilliseconds(expires)};
}

RemoteSync RemoteHub::sync(const std::string& ownerId, const std::string& id, const Slide& shown) {
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.owned(ownerId, id);
    if (!isRunning(session)) return {};

    Slide& slide = session->slide;
    // At least one page, or the upper bound of the clamp below would fall under its lower one,
    // which is undefined behaviour.
    slide.pages = std::max<int64_t>(shown.pages, 1);
    // The editor has yet to act on waiting commands, so its page is older than the one that they led to.
    if (session->commands.empty()) slide.page = std::clamp<int64_t>(shown.page, 0, slide.pages - 1);
    slide.notes = cutBytes(shown.notes, maxNotesSize);
    slide.paused = shown.paused;
    session->forgetSilentDevices(clock_.monotonic());
    // The exchange empties the queue, so the next sync trusts the editor's page again unless new
    // commands arrive first.
    return {.active = true,
            .connected = session->devices.size(),
            .expiresAt = unixMilliseconds(session->expires),
            .commands = std::exchange(session->commands, {})};
}

void RemoteHub::stop(const std::string& ownerId, const std::string& id) {
    const std::scoped_lock lock(mutex_);
    sessions_.remove(ownerId, id);
}

Result<RemoteState> RemoteHub::poll(const std::string& token, const std::string& deviceId) {
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.bySecret(token);
    if (!isRunning(session)) return errSessionEnded();

    const Instant now = clock_.monotonic();
    session->forgetSilentDevices(now);
    auto& devices = session->devices;
    // When the session is full, a known device is still refreshed, while a new one gets the state
    // without being counted.
    if (devices.size() < maxPollingDevices || devices.contains(deviceId)) devices[deviceId] = now;
    return RemoteState{session->slide, session->title, devices.size(), unixMilliseconds(session->expires)};
}

Result<int64_t> RemoteHub::command(const std::string& token, const std::string& deviceId, std::string_view kind,
                                   std::string_view effect) {
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.bySecret(token);
    if (!isRunning(session)) return errSessionEnded();
    if (session->slide.paused) return Error::refusal("PAUSED", "The presenter paused remote controls.", 409);

    auto& commands = session->commands;
    // The oldest command makes way: after 1 to 50, adding 51 leaves 2 to 51. Ids go on rising and
    // are not reused within a session.
    if (commands.size() >= maxWaitingCommands) commands.erase(commands.begin());
    commands.push_back({++session->lastCommandId, std::string(kind), std::string(effect)});

    const Instant now = clock_.monotonic();
    session->forgetSilentDevices(now);
    session->devices[deviceId] = now;
    // Moved before the editor reacts, so two quick "next" from page 3 lead to 4 and then 5.
    session->slide.page = pageAfter(kind, session->slide);
    return session->slide.page;
}

}  // namespace orvane::live
