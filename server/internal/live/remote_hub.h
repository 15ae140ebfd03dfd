#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "json/record.h"
#include "live/sessions.h"

namespace orvane::live {

/// Where the presentation stands.
struct Slide {
    int64_t page = 0;  ///< From 0.
    int64_t pages = 0;
    std::string notes;
    bool paused = false;
};
BOOST_DESCRIBE_STRUCT(Slide, (), (page, pages, notes, paused))

struct RemoteCommand {
    int64_t id = 0;
    std::string kind, effect;

    static constexpr std::string_view omitEmpty[] = {"effect"};
};
BOOST_DESCRIBE_STRUCT(RemoteCommand, (), (id, kind, effect))

/// Whether a phone may send this: a known kind, with one of the effects exactly when it is "magic".
bool isRemoteCommand(std::string_view kind, std::string_view effect);

struct RemoteStarted {
    SessionKeys keys;   ///< The secret is the phone's token.
    int64_t expiresAt;  ///< Unix milliseconds, here and below.
};

/// What the presenter's editor is told. The default is that of a session which is over, or is somebody else's.
struct RemoteSync {
    bool active = false;
    size_t connected = 0;
    int64_t expiresAt = 0;
    std::vector<RemoteCommand> commands;  ///< Oldest first.
};
BOOST_DESCRIBE_STRUCT(RemoteSync, (), (active, connected, expiresAt, commands))

/// What a phone is told.
struct RemoteState : Slide {
    std::string title;
    size_t connected = 0;
    int64_t expiresAt = 0;
};
BOOST_DESCRIBE_STRUCT(RemoteState, (Slide), (title, connected, expiresAt))

/// The sessions in which phones steer a presentation. Each lasts 24 hours. In memory only, and safe from any
/// thread: everything is handed out as a copy. Every failure is a refusal with its HTTP status.
class RemoteHub {
public:
    explicit RemoteHub(const Clock& clock);

    Result<RemoteStarted> start(const std::string& ownerId, std::string_view title);
    /// Takes the editor's view and hands over the waiting commands, each once.
    RemoteSync sync(const std::string& ownerId, const std::string& id, const Slide& shown);
    void stop(const std::string& ownerId, const std::string& id);

    Result<RemoteState> poll(const std::string& token, const std::string& deviceId);
    /// Queues what `isRemoteCommand` accepts, and gives the page that it leads to.
    Result<int64_t> command(const std::string& token, const std::string& deviceId, std::string_view kind,
                            std::string_view effect);

private:
    struct Session {
        std::string title;
        Time expires;
        Slide slide{.pages = 1};
        std::vector<RemoteCommand> commands;
        int64_t lastCommandId = 0;
        std::unordered_map<std::string, Instant> devices;  ///< When each was last seen.

        void forgetSilentDevices(Instant now);
    };

    /// An expired session counts as gone at once; the next `start` frees it.
    bool isRunning(const Session* session) const;

    const Clock& clock_;
    std::mutex mutex_;
    Sessions<Session> sessions_;
};

}  // namespace orvane::live
