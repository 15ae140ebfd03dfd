#include "app/designs/version_store.h"

#include <fmt/core.h>

#include "app/core/cleanup.h"
#include "app/designs/design_claims.h"
#include "app/designs/op_log.h"
#include "app/designs/snapshots.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "docops/document.h"

namespace orvane::app {
namespace {

constexpr Duration versionEvery = 10min;
constexpr Duration examineEvery = versionEvery / 10;
constexpr size_t maxRemembered = 10'000;
constexpr size_t maxAutoVersionTasks = 2;

/// How often a restore copies the design beside running edits before it holds them off, and for how long at most.
constexpr int unlockedRestoreAttempts = 2;
constexpr Duration lockedRestoreLimit = 10s;
constexpr ErrorKind errEditedMeanwhile{"the design was edited while it was copied"};
constexpr ErrorKind errBusy{"The design was too busy to restore, and nothing was restored. Try again in a moment.",
                            "BUSY"};

/// Whose work on which design is being kept.
struct Subject {
    std::string_view userId, designId;
};

struct Copy {
    std::string document;
    int64_t seq = 0;  ///< The last batch that it holds.
};

struct VersionRow {
    std::string key;
    int64_t seq = 0;
    size_t pageCount = 0;
    std::string_view kind;
    std::optional<std::string> name;
};

Result<Copy> copyDesign(const Context& ctx, const Server& server, const db::Execer& db, Subject subject) {
    DesignRow design = TRY(accessInfo(db, subject.userId, subject.designId)).design;
    const StoredDesign stored = TRY(readDesign(ctx, server.store, db, subject.userId, std::move(design)));
    return Copy{TRY(docops::mergeBatches(stored.snapshot, stored.batches.json)), stored.batches.head};
}

/// Gives the new object's key.
Result<std::string> storeCopy(const Context& ctx, const Server& server, Subject subject, const Copy& copy) {
    std::string key = fmt::format("designs/{}/version-{}.json", subject.designId, encodeHex(randomBytes(16)));
    TRY(server.store.put(ctx, key, "application/json", copy.document));
    return key;
}

Result<std::string> insertVersion(const db::Execer& db, Subject subject, const VersionRow& row) {
    return db.one<std::string>(R"(
        INSERT INTO design_versions(design_id, created_by, seq, document_key, kind, name, page_count)
        VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id)",
                               subject.designId, subject.userId, row.seq, row.key, row.kind, row.name, row.pageCount);
}

/// Counted and added under the design's lock, so that the limit holds however many are saved at once, on however
/// many servers. The count is a statement of its own after the lock: one that waited for the lock within the same
/// statement would count from before the wait.
Result<std::string> insertNamedVersion(const db::Session& db, Subject subject, const VersionRow& row) {
    auto tx = TRY(db.begin());
    TRY(lockDesign(tx, subject.designId));
    if (TRY(namedVersions(tx, subject.designId)) >= maxNamedVersions) return errTooManyNamedVersions;
    std::string id = TRY(insertVersion(tx, subject, row));
    TRY(tx.commit());
    return id;
}

/// After an insert whose commit went out unanswered: the version's id when its row is there after all, or else
/// `unknown`, since that commit may still be on its way.
Result<std::string> versionOutcome(const Server& server, Subject subject, std::string_view key, const Error& unknown) {
    const auto id = outcomeLookup(server).maybe<std::string>(
        "SELECT id FROM design_versions WHERE design_id = $1 AND document_key = $2", subject.designId, key);
    if (id && *id) return **id;
    return unknown;
}

/// Of the versions without a name, keeps the 20 newest, and each day's newest for 30 days.
void pruneVersions(const Context& ctx, const Server& server, std::string_view designId) {
    // The name is tested again on deleting, for a version that is being named at this moment.
    const auto keys = server.db(ctx).all<std::string>(R"(
        WITH unnamed AS (
            SELECT id, row_number() OVER (ORDER BY created_at DESC) AS overall,
                   row_number() OVER (PARTITION BY date_trunc('day', created_at) ORDER BY created_at DESC) AS in_day
            FROM design_versions WHERE design_id = $1 AND name IS NULL)
        DELETE FROM design_versions v USING unnamed
        WHERE v.id = unnamed.id AND v.name IS NULL
          AND overall > 20 AND (in_day > 1 OR v.created_at < now() - interval '30 days')
        RETURNING v.document_key)",
                                                      designId);
    if (const Result<> pruned = keys ? server.store.remove(ctx, *keys) : keys.error(); !pruned) {
        log::warn("prune design versions", {{"design", designId}, {"err", pruned.error()}});
    }
}

Result<bool> hasRecentVersion(const db::Session& db, std::string_view designId) {
    return db.one<bool>(
        "SELECT EXISTS (SELECT FROM design_versions WHERE design_id = $1 AND created_at > now() - $2::interval)",
        designId, versionEvery);
}

/// One server at a time takes a design's automatic version, however many find it due at once.
Result<> saveVersionIfDue(const Context& ctx, const Server& server, Subject subject) {
    const db::Session db = server.db(ctx);
    if (TRY(hasRecentVersion(db, subject.designId))) return {};
    const auto claim = TRY(DesignClaim::take(ctx, server, DesignWork::autoVersion, subject.designId));
    // Asked again once the claim is held, so that the version that another server has just taken is seen: it was
    // committed before that server's claim was dropped.
    if (!claim || TRY(hasRecentVersion(db, subject.designId))) return {};
    TRY(saveVersion(ctx, server, subject.userId, subject.designId, std::nullopt));
    return {};
}

/// One attempt at a restore: it stores the safety copy and the new snapshot, and then writes both rows in one
/// transaction, unless the design has moved past the copy.
class Restore {
public:
    Restore(Context ctx, const Server& server, Subject subject, std::string_view earlier)
        : ctx_(std::move(ctx)), server_(server), subject_(subject), earlier_(earlier) {}

    Result<int64_t> runBesideEdits() { return cleanUpAfter(prepareThenLock()); }
    Result<int64_t> runHoldingEditsOff() { return cleanUpAfter(lockThenPrepare()); }

private:
    Result<int64_t> prepareThenLock() {
        const db::Session db = server_.db(ctx_);
        TRY(prepare(db, TRY(newSnapshotKey(db, subject_.designId, 0))));
        return commit(TRY(db.begin()));
    }

    Result<int64_t> lockThenPrepare() {
        // The key first, since the transaction that holds the design would take the snapshot's removal with it.
        std::string key = TRY(newSnapshotKey(server_.db(ctx_), subject_.designId, 0));
        auto tx = TRY(server_.db(ctx_).begin());
        TRY(lockDesign(tx, subject_.designId));
        TRY(prepare(tx, std::move(key)));
        return commit(std::move(tx));
    }

    /// Stores the safety copy, and the snapshot under `key`.
    Result<> prepare(const db::Execer& db, std::string key) {
        // The copy is not validated: a restore is the way out for a design that ops have given too many pages.
        const Copy current = TRY(copyDesign(ctx_, server_, db, subject_));
        safetyCopy_.seq = current.seq;
        safetyCopy_.pageCount = TRY(docops::Document::open(current.document)).pageCount();
        const std::string restored = TRY(docops::withCommentsOf(earlier_, current.document));
        auto view = TRY(docops::validateDocument(restored));
        safetyCopy_.key = TRY(storeCopy(ctx_, server_, subject_, current));
        snapshot_ = TRY(storeSnapshot(ctx_, server_, std::move(key), restored, std::move(view)));
        return {};
    }

    Result<int64_t> commit(db::Transaction tx) {
        const LogState locked = TRY(lockDesign(tx, subject_.designId));
        if (locked.head != safetyCopy_.seq) return errEditedMeanwhile;
        TRY(insertVersion(tx, subject_, safetyCopy_));
        committing_ = true;
        return commitReplacement(std::move(tx), subject_.designId, locked, snapshot_);
    }

    Result<int64_t> cleanUpAfter(Result<int64_t> head) {
        // Only the commit can leave the restore's outcome unknown: what came before it changed nothing.
        if (head.failedWith(db::errOutcomeUnknown)) {
            head = committing_ ? replacementOutcome(server_, subject_.designId, snapshot_.key, head.error())
                               : db::nothingChanged(head.error());
        }
        if (!head) discardUnlessWritten(server_, head.error(), {safetyCopy_.key, snapshot_.key});
        return head;
    }

    const Context ctx_;
    const Server& server_;
    const Subject subject_;
    const std::string_view earlier_;
    VersionRow safetyCopy_{.kind = "restore"};
    Snapshot snapshot_;
    bool committing_ = false;
};

Result<int64_t> restoreDespiteEdits(const Context& ctx, const Server& server, Subject subject,
                                    std::string_view earlier) {
    for (int attempt = 0; attempt < unlockedRestoreAttempts; ++attempt) {
        auto head = Restore(ctx, server, subject, earlier).runBesideEdits();
        if (!head.failedWith(errEditedMeanwhile)) return head;
    }
    const Context holding = ctx.withTimeout(lockedRestoreLimit);
    auto head = Restore(holding, server, subject, earlier).runHoldingEditsOff();
    // Out of time while the caller still waits: rolled back, unless the commit went out unanswered.
    if (!head && holding.done() && !ctx.done() && !head.failedWith(db::errOutcomeUnknown)) return errBusy;
    return head;
}

}  // namespace

Result<std::string> saveVersion(const Context& ctx, const Server& server, std::string_view userId,
                                std::string_view designId, const std::optional<std::string>& name) {
    const Subject subject{userId, designId};
    const db::Session db = server.db(ctx);
    const Copy copy = TRY(db::nothingChanged(copyDesign(ctx, server, db, subject)));
    const size_t pageCount = TRY(docops::validateDocument(copy.document)).pageCount;
    const std::string key = TRY(storeCopy(ctx, server, subject, copy));
    const VersionRow row{key, copy.seq, pageCount, name ? "named" : "auto", name};
    auto id = name ? insertNamedVersion(db, subject, row) : insertVersion(db, subject, row);
    if (id.failedWith(db::errOutcomeUnknown)) id = versionOutcome(server, subject, key, id.error());
    id ? pruneVersions(ctx, server, designId) : discardUnlessWritten(server, id.error(), {key});
    return id;
}

Result<int64_t> namedVersions(const db::Execer& db, std::string_view designId) {
    return db.one<int64_t>("SELECT count(*) FROM design_versions WHERE design_id = $1 AND name IS NOT NULL", designId);
}

Result<int64_t> restoreDocument(const Context& ctx, const Server& server, std::string_view userId,
                                std::string_view designId, std::string_view earlier) {
    const int64_t head = TRY(restoreDespiteEdits(ctx, server, {userId, designId}, earlier));
    // In the background: collaborators are editing a document that is gone until the caller tells them.
    server.scheduler.spawn([&server, id = std::string(designId)](const Context& background) {
        pruneVersions(background.withTimeout(1min), server, id);
    });
    return head;
}

AutoVersions::AutoVersions(const Server& server)
    : server_(server), tasks_(server.scheduler, "design version", maxAutoVersionTasks) {}

void AutoVersions::versionSoon(const std::string& designId, const std::string& userId) {
    if (!claimExamination(designId)) return;
    tasks_.submit(designId, [this, designId, userId](const Context& ctx) {
        return saveVersionIfDue(ctx, server_, {userId, designId});
    });
}

bool AutoVersions::claimExamination(const std::string& designId) {
    const Instant now = server_.clock.monotonic();
    const std::lock_guard lock(mutex_);
    if (const auto next = nextExamination_.find(designId); next != nextExamination_.end() && now < next->second) {
        return false;
    }
    if (nextExamination_.size() > maxRemembered) nextExamination_.clear();
    nextExamination_[designId] = now + examineEvery;
    return true;
}

}  // namespace orvane::app
