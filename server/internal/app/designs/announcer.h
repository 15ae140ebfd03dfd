#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "app/core/server.h"
#include "app/core/user.h"

namespace orvane::app {

/// How events name the person who acted.
json::Object userInfo(const User& user);

/// Who changed which design, from which editor tab.
struct Change {
    std::string designId;
    std::string clientId;
    User user;
};

/// Tells everyone who can see the design that its document was replaced at `seq`, even when the client that
/// replaced it has left. The document has been replaced whatever becomes of this, so a failure is only logged.
void announceReplacement(const Server& server, const Change& change, int64_t seq);

/// Tells everyone who can see a design that it is being edited, at most once in five seconds, and never
/// leaves the last edit untold. Safe from any thread; outlives the scheduler's tasks.
class Announcer {
public:
    enum class Urgency { paced, immediate };

    explicit Announcer(const Server& server) : server_(server) {}

    /// An announcement that is due is made on the caller's thread, which holds no database connection.
    void announce(Change change, Urgency urgency);

private:
    struct Pace {
        Instant next;       ///< Nothing paced is announced before this.
        bool owed = false;  ///< A timer will announce.
    };

    void announceOwed(const Context& ctx, const Change& change);
    void forgetQuietDesigns(Instant now);

    const Server& server_;
    std::mutex mutex_;
    std::unordered_map<std::string, Pace> paces_;
    Instant nextSweep_;
};

}  // namespace orvane::app
