/*
 * Serves the calls with which an editor opens a design, sends it batches of ops, fetches the ones
 * it missed and saves it whole. An edit is parsed, checked for the right to edit and stored under
 * the design's next number, and only then published, announced and followed by whatever work it
 * makes due. Load and catch-up read what is stored and use none of the state that edits share. A
 * whole save replaces both the snapshot and the log, so clients that follow the log have to
 * reload.
 */
#include "app/designs/sync.h"

#include "app/designs/access_cache.h"
#include "app/designs/announcer.h"
#include "app/designs/appender.h"
#include "app/designs/design_claims.h"
#include "app/designs/library.h"
#include "app/designs/op_log.h"
#include "app/designs/page_limit.h"
#include "app/designs/snapshots.h"
#include "app/designs/thumbnails.h"
#include "app/designs/version_store.h"
#include "base/encoding.h"
#include "base/log.h"
#include "docops/document.h"

namespace orvane::app {
namespace {

constexpr size_t maxBatchIdBytes = 64;
constexpr Duration appendLimit = 30s;
constexpr size_t maxCompactions = 4;
/// After a compaction fails, as when the store is down, a design is folded again by itself, and not at every batch.
constexpr Backoff compactionBackoff{.first = 1s, .longest = 1min};
/// Appending statements in flight at once; the appends that arrive meanwhile go in together.
constexpr size_t maxAppendStatements = 4;

/// How often the bookkeeping that has served its time is forgotten, from the start on, and how long that may take.
constexpr Duration purgeEvery = 10min;
constexpr Duration purgeLimit = 5min;

constexpr ErrorKind errViewOnly{"You can view this design but not edit it.", "NOT_PERMITTED"};

/// What this process remembers between edits. Losing it loses no work.
struct SyncState {
    SyncState(const Server& server, std::function<void()> wake)
        : announcer(server),
          compactions(server.scheduler, "compact design", maxCompactions, compactionBackoff),
          appender(maxAppendStatements),
          autoVersions(server),
          wakeNotifications(std::move(wake)) {}

    AccessCache access;
    Announcer announcer;
    DesignTasks compactions;
    Appender appender;
    PageLimit pageLimit;
    AutoVersions autoVersions;
    const std::function<void()> wakeNotifications;
};

struct LoadRequest {
    std::string designId;
    bool ops = false;  ///< The client applies the batches itself.
};
BOOST_DESCRIBE_STRUCT(LoadRequest, (), (designId, ops))

struct ApplyRequest {
    std::string designId, clientId, batchId;
    json::Slice ops;
};
BOOST_DESCRIBE_STRUCT(ApplyRequest, (), (designId, clientId, batchId, ops))

struct OpsApplied {
    std::string_view designId;
    int64_t seq;
    std::string_view clientId, batchId;
    json::Slice ops;
    json::Object user;
};
BOOST_DESCRIBE_STRUCT(OpsApplied, (), (batchId, clientId, designId, ops, seq, user))

struct CatchUpRequest {
    std::string designId;
    int64_t since = 0;
};
BOOST_DESCRIBE_STRUCT(CatchUpRequest, (), (designId, since))

struct SaveRequest {
    std::string designId, thumbnail, clientId;
    json::Slice document;
};
BOOST_DESCRIBE_STRUCT(SaveRequest, (), (designId, thumbnail, clientId, document))

json::Object loadFailure(std::string_view logMessage, std::string_view designId, const Error& cause) {
    log::warn(logMessage, {{"design", designId}, {"err", cause}});
    return errorResult("READ_FAILED", "The design could not be loaded.");
}

Result<json::Value> load(Call& call, const LoadRequest& request) {
    const auto access = accessFor(call, request.designId);
    // A design that is not found is answered as a failed load; any other failure of the access
    // check goes up as an error.
    if (access.failedWith(errNotFound)) return errorResult("READ_FAILED", errNotFound.text);
    if (!access) return access.error();
    const std::string& id = access->design.id;
    auto stored = readDesign(call.ctx, call.server.store, call.db, call.user.id, access->design);
    if (!stored) return loadFailure("design load", id, stored.error());

    json::Object result = resultOf(
        {{"filePath", ""}, {"designId", id}, {"access", nameOf(access->role)}, {"readOnly", !canEdit(access->role)}});
    // A client that does not apply batches gets them merged into the document. When the log is
    // empty the snapshot is already the whole design, so such a client gets it as below, with an
    // empty list of batches.
    if (!request.ops && !stored->batches.empty()) {
        auto merged = docops::mergeBatches(stored->snapshot, stored->batches.json);
        if (!merged) return loadFailure("design load: merge", id, merged.error());
        return withRaw(std::move(result), "document", *std::move(merged));
    }
    TRY(recordOpen(call.db, id, call.user.id, Opened::directly));
    // Taken from the row that came with the snapshot, not from the access check, since a fold may
    // have switched the design in between. With a snapshot at 120 and batches 121 to 123, the
    // client gets 120, applies three batches and stands at 123.
    result["seq"] = stored->design.snapshotSeq;
    result = withRaw(std::move(result), "batches", std::move(stored->batches.json));
    return withRaw(std::move(result), "document", std::move(stored->snapshot));
}

// Counts bytes, not characters: 64 pass and 65 do not. A NUL is refused because PostgreSQL text
// cannot hold one.
bool isBatchId(std::string_view id) { return !id.empty() && id.size() <= maxBatchIdBytes && !id.contains('\0'); }

// Empty when no op sets the title, which leaves the listed one as it is. When several ops set it
// the last one counts, and a value that is not a string is treated as an empty title.
std::optional<std::string> titleIn(const std::vector<docops::Op>& ops) {
    const auto title = docops::lastSet(ops, "title");
    if (!title) return std::nullopt;
    return titleOr(json::decode<std::string>(title->text).value_or(""));
}

/// Tells the audience of a new batch, and starts whatever work it has made due.
void followUp(const Call& call, SyncState& sync, const AccessAndAudience& access, const NewBatch& batch,
              const Appended& appended) {
    const std::string& id = access.design.id;
    const OpsApplied applied{id, appended.seq, batch.clientId, batch.batchId, batch.ops, userInfo(call.user)};
    call.server.rt->publish(access.audience, {"Document", "opsApplied", applied});
    sync.announcer.announce({id, std::string(batch.clientId), call.user},
                            batch.title ? Announcer::Urgency::immediate : Announcer::Urgency::paced);
    // Batch 250 on a snapshot at 150 makes 100 batches, enough for a fold whatever their size;
    // fewer are enough once they reach 256 KiB. The task may run after this call has ended, so it
    // copies the id and refers only to the server. `compact` checks again whether the fold is due.
    if (foldIsDue(appended.seq - appended.snapshotSeq, appended.logBytes)) {
        sync.compactions.submit(id,
                                [&server = call.server, id](const Context& ctx) { return compact(ctx, server, id); });
    }
    sync.autoVersions.versionSoon(id, call.user.id);
    if (batch.comments) sync.wakeNotifications();
}

Result<json::Value> applyOps(Call& call, SyncState& sync, const ApplyRequest& request) {
    if (!isBatchId(request.clientId) || !isBatchId(request.batchId)) {
        return errInvalid("A batch needs a client id and a batch id.");
    }
    const auto ops = docops::parse(request.ops.text);
    if (!ops) return errInvalid(ops.error().text());
    const auto access = TRY(sync.access.accessForOps(call, request.designId));
    if (!canEdit(access->role)) return errViewOnly;

    const NewBatch batch{.designId = access->design.id,
                         .userId = call.user.id,
                         .clientId = request.clientId,
                         .batchId = request.batchId,
                         .ops = request.ops,
                         .title = titleIn(*ops),
                         .comments = docops::lastSet(*ops, "comments")};
    // Seen through even if the sender leaves: a batch stored unnoticed would never be published, since its
    // resend is only a repeat.
    const Context appending = Context::detached(appendLimit);
    const bool addsPages = docops::addsPages(*ops);
    const Appended appended =
        TRY(addsPages ? sync.pageLimit.append(appending, call.server, call.user.id, access->design, batch, *ops)
                      : sync.appender.append(call.server.db(appending), batch));
    // A repeat gets the number it was first stored under and goes no further: publishing it again
    // would hand clients ops that they may already have applied.
    if (appended.isRepeat) return json::Object{{"seq", appended.seq}};
    // `append` has already remembered its own count. For other batches a remembered count moves on
    // only from the number just before: one at 41 takes batch 42 but ignores 43, and the next
    // `append` reads what it lacks from the log.
    if (!addsPages) sync.pageLimit.appended(batch.designId, appended.seq, *ops);
    followUp(call, sync, *access, batch, appended);
    return json::Object{{"seq", appended.seq}};
}

// Gives the batches after `since`, or tells the client to load the design afresh when the log does
// not reach back that far without a gap. A save after batch 57 takes number 58 and stores no batch
// under it, so a client that asks from 57 has to reload. A negative `since` gets the same answer
// without a look at the log.
Result<json::Value> catchUp(Call& call, const CatchUpRequest& request) {
    const DesignRow design = TRY(accessFor(call, request.designId)).design;
    if (request.since >= 0) {
        auto batches = TRY(batchesSince(call.db, design.id, request.since, design.head));
        if (batches) return withRaw({}, "batches", std::move(batches->json));
    }
    return json::Object{{"reload", true}};
}

Result<json::Value> save(Call& call, const SaveRequest& request) {
    const Access access = TRY(accessFor(call, request.designId));
    if (!canEdit(access.role)) return errViewOnly;
    const std::string& id = access.design.id;
    auto view = TRY(docops::validateDocument(request.document.text));
    // Refused before anything is replaced, so that a save that answers an error has changed nothing.
    std::optional<imaging::Picture> thumbnail;
    if (!request.thumbnail.empty()) thumbnail = TRY(decodeThumbnail(request.thumbnail));
    const auto head = replaceDocument(call.ctx, call.server, id, request.document.text, std::move(view));
    // `replaceDocument` has by now looked for the new snapshot in the design's row without
    // learning the outcome. The document may still turn out to be saved, so the client is not told
    // that saving failed.
    if (head.failedWith(db::errOutcomeUnknown)) {
        const Error told = unlessUnknown("design save", id, head.error());
        return errorResult(told.code(), told.message());
    }
    if (!head) {
        log::warn("design save", {{"design", id}, {"err", head.error()}});
        return errorResult("WRITE_FAILED", "Saving failed. Check your connection and try again.");
    }
    // The thumbnail goes first so that refreshed lists show it. The document is saved whatever becomes of it, and
    // so the save is announced and answered as one, leaving the old thumbnail for a later one to replace.
    if (thumbnail) {
        if (const auto stored = storeThumbnail(call, id, *thumbnail); !stored) {
            log::warn("design thumbnail", {{"design", id}, {"err", stored.error()}});
        }
    }
    announceReplacement(call.server, {id, request.clientId, call.user}, *head);
    return resultOf({{"filePath", ""}});
}

}  // namespace

void registerSync(Server& server, std::function<void()> wakeNotifications) {
    handle(server, "Document.load", load);
    // One state is made here for the edits that this server handles; the other calls do without
    // it.
    handle(server, "Document.applyOps", std::make_shared<SyncState>(server, std::move(wakeNotifications)), applyOps);
    handle(server, "Document.ops", catchUp);
    handle(server, "Document.save", save);
    removeSnapshotsWhenDue(server);
    server.scheduler.repeat(0s, purgeEvery, [&server](const Context& ctx) {
        // Both purges of a round share the one limit of five minutes. A failure of the first does
        // not keep the second from running, and neither is logged once `ctx` itself has ended.
        const db::Session db = server.db(ctx.withTimeout(purgeLimit));
        const auto forgotten = forgetOldReceipts(db);
        if (!forgotten && !ctx.done()) log::warn("forget batch receipts", {{"err", forgotten.error()}});
        const auto lapsed = forgetLapsedClaims(db);
        if (!lapsed && !ctx.done()) log::warn("forget lapsed design claims", {{"err", lapsed.error()}});
    });
}

}  // namespace orvane::app
