#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "json/record.h"
#include "live/sessions.h"

namespace orvane::live {

struct LiveQuestion {
    std::string id, name, text;
    int64_t at = 0;  ///< Unix milliseconds.
};
BOOST_DESCRIBE_STRUCT(LiveQuestion, (), (id, name, text, at))

/// What the presenter sees. The default is that of a session which does not exist, or is somebody else's.
struct LiveState {
    bool active = false;
    size_t participants = 0;
    std::vector<LiveQuestion> questions;  ///< Oldest first.
    bool allowAnonymous = true;
};
BOOST_DESCRIBE_STRUCT(LiveState, (), (active, participants, questions, allowAnonymous))

/// What the audience learns by joining.
struct Joined {
    std::string title;
    bool allowAnonymous;
};

/// The sessions in which an audience sends a presenter questions. In memory only, and safe from any thread:
/// everything is handed out as a copy. Every failure is a refusal with its HTTP status.
class LiveHub {
public:
    explicit LiveHub(const Clock& clock);

    /// The secret is the code that the audience types. Also drops everybody's sessions that lay unused for 12 hours.
    Result<SessionKeys> start(const std::string& ownerId, std::string_view title);
    LiveState state(const std::string& ownerId, const std::string& id);
    LiveState update(const std::string& ownerId, const std::string& id, bool allowAnonymous);
    void end(const std::string& ownerId, const std::string& id);

    /// Codes, names and texts are taken as they were typed.
    Result<Joined> join(std::string_view code, const std::string& participantId);
    Result<LiveQuestion> ask(std::string_view code, const std::string& participantId, std::string_view name,
                             std::string_view text);

private:
    struct Session {
        std::string title;
        bool allowAnonymous = true;
        std::vector<LiveQuestion> questions;
        std::unordered_set<std::string> participants;
        Instant touched;
    };

    /// Marks the session used. Under the lock.
    LiveState report(Session* session) const;

    const Clock& clock_;
    std::mutex mutex_;
    Sessions<Session> sessions_;
};

}  // namespace orvane::live
