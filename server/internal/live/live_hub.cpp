/*
 * Runs live sessions in which participants send questions to a presenter. The presenter reaches a
 * session by owner and id through state, update and end; participants reach it by its code through
 * join and ask. One mutex guards the sessions, and a Session pointer is used only while it is
 * held. Using a session renews its touched time, by which start finds those left idle.
 */
#include "live/live_hub.h"

namespace orvane::live {
namespace {

/// Without the characters that are mistaken for each other on a screen.
constexpr std::string_view liveCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The alphabet has 32 characters, so eight of them allow 2^40 codes, about 1.1 trillion.
constexpr size_t codeSize = 8;
constexpr size_t questionIdSize = 12;

constexpr size_t maxSessionsPerPresenter = 20;
constexpr Duration idleLimit = 12h;
constexpr size_t maxJoinedParticipants = 5000;
constexpr size_t maxQuestions = 500;
constexpr size_t maxQuestionCharacters = 300;
constexpr size_t maxNameCharacters = 40;

std::string normalizeCode(std::string_view typed) {
    // Upper-casing must come first, or the filter would drop small letters. abcd-efgh becomes
    // ABCDEFGH, while a typed 0 or O is dropped, not replaced.
    std::string code = toUpper(typed);
    std::erase_if(code, [](char c) { return !liveCodeAlphabet.contains(c); });
    return code;
}

}  // namespace

LiveHub::LiveHub(const Clock& clock) : clock_(clock), sessions_(liveCodeAlphabet, codeSize) {}

Result<SessionKeys> LiveHub::start(const std::string& ownerId, std::string_view title) {
    Session fresh{.title = sessionTitle(title), .touched = clock_.monotonic()};
    const std::scoped_lock lock(mutex_);
    // Sweeping before the count keeps idle sessions from using up the presenter's limit. The other
    // methods do not check idleLimit, so a session past it can still be reached, and renewed,
    // until the next start.
    sessions_.sweep([&](const Session& session) { return fresh.touched - session.touched > idleLimit; });
    if (sessions_.countOf(ownerId) >= maxSessionsPerPresenter) {
        return Error::refusal("INVALID_ARGUMENT", "Too many live sessions are running. End one first.");
    }
    return sessions_.add(ownerId, std::move(fresh));
}

// The caller must hold mutex_. A null session gives a default LiveState instead of an error.
// Asking for the state counts as use, so a presenter's polling keeps the session from going idle.
LiveState LiveHub::report(Session* session) const {
    if (session == nullptr) return {};
    session->touched = clock_.monotonic();
    return {.active = true,
            .participants = session->participants.size(),
            .questions = session->questions,
            .allowAnonymous = session->allowAnonymous};
}

LiveState LiveHub::state(const std::string& ownerId, const std::string& id) {
    const std::scoped_lock lock(mutex_);
    return report(sessions_.owned(ownerId, id));
}

LiveState LiveHub::update(const std::string& ownerId, const std::string& id, bool allowAnonymous) {
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.owned(ownerId, id);
    if (session != nullptr) session->allowAnonymous = allowAnonymous;
    return report(session);
}

void LiveHub::end(const std::string& ownerId, const std::string& id) {
    const std::scoped_lock lock(mutex_);
    sessions_.remove(ownerId, id);
}

Result<Joined> LiveHub::join(std::string_view code, const std::string& participantId) {
    const std::string secret = normalizeCode(code);
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.bySecret(secret);
    if (session == nullptr) {
        return Error::refusal("NOT_FOUND", "No live presentation has that code. Check it and try again.", 404);
    }
    // A full session turns no one away: later arrivals still get the title, but joining no longer
    // adds them to the count.
    if (session->participants.size() < maxJoinedParticipants) session->participants.insert(participantId);
    session->touched = clock_.monotonic();
    return Joined{session->title, session->allowAnonymous};
}

Result<LiveQuestion> LiveHub::ask(std::string_view code, const std::string& participantId, std::string_view name,
                                  std::string_view text) {
    LiveQuestion question{
        .id = randomString(idAlphabet, questionIdSize), .name = collapseSpace(name), .text = std::string(trim(text))};
    // Checked before the lock is taken, since it needs nothing from the session. The limit is in
    // characters after trimming, not in bytes.
    if (question.text.empty() || countCharacters(question.text) > maxQuestionCharacters) {
        return Error::refusal("INVALID_ARGUMENT", "Questions must be 1 to 300 characters.");
    }
    if (countCharacters(question.name) > maxNameCharacters) {
        return Error::refusal("INVALID_ARGUMENT", "Names must be 40 characters or fewer.");
    }

    const std::string secret = normalizeCode(code);
    const std::scoped_lock lock(mutex_);
    Session* session = sessions_.bySecret(secret);
    if (session == nullptr) return Error::refusal("NOT_FOUND", "This live session has ended.", 404);
    if (question.name.empty() && !session->allowAnonymous) {
        return Error::refusal("NAME_REQUIRED", "The presenter asks for your name with each question.");
    }
    if (session->questions.size() >= maxQuestions) {
        return Error::refusal("FULL", "This session isn't taking more questions.", 409);
    }
    // Stamped under the lock, so the list is in the order of its times unless the wall clock is
    // set back. Idleness is measured on the monotonic clock, which such a change does not touch.
    question.at = unixMilliseconds(clock_.now());
    session->questions.push_back(question);
    session->participants.insert(participantId);
    session->touched = clock_.monotonic();
    return question;
}

}  // namespace orvane::live
