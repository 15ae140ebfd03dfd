#include "app/designs/op_log.h"

#include <cmath>

#include "base/text.h"

namespace orvane::app {
namespace {

constexpr int maxReadAttempts = 3;
/// How long a resend is recognised. An editor resends only the batches whose answers it did not see, but it may do
/// so when a laptop that slept over a long weekend or a week away wakes up; applied again by then, a batch would
/// undo what others did meanwhile.
constexpr Duration receiptLifetime = std::chrono::days(7);
/// Receipts forgotten by one statement, which commits by itself: a short transaction, however many are due.
constexpr int64_t receiptsAtOnce = 10'000;
constexpr ErrorKind errMovedOn{"snapshot or log moved on while loading"};

/// jsonb writes every number out in full: a few megabytes of "1e308" would grow too large to be read back.
std::optional<double> storableNumber(std::string_view text) {
    const auto number = parseNumber(text);
    if (!number || std::abs(*number) > 1e20) return std::nullopt;
    return std::abs(*number) < 1e-20 ? 0 : *number;
}

/// Copies the next value in a form that PostgreSQL's jsonb takes, which has no NUL, no lone surrogate and no
/// number beyond its range. The reader's depth limit bounds the recursion.
void copyStorable(json::Reader& reader, std::string& out) {
    switch (reader.peek()) {
        case json::Kind::string: return json::writeString(out, storableText(reader.readString()));
        case json::Kind::number: {
            const std::string_view number = reader.readNumber();
            return parseInteger(number) ? void(out += number) : json::write(out, storableNumber(number));
        }
        case json::Kind::array:
            out += '[';
            for (reader.enterArray(); reader.nextElement();) {
                if (out.back() != '[') out += ',';
                copyStorable(reader, out);
            }
            out += ']';
            return;
        case json::Kind::object: {
            out += '{';
            std::string name;
            for (reader.enterObject(); reader.nextMember(name);) {
                if (out.back() != '{') out += ',';
                json::writeString(out, storableText(name));
                out += ':';
                copyStorable(reader, out);
            }
            out += '}';
            return;
        }
        default: out += reader.skipValue();
    }
}

json::Raw storableJson(json::Slice value) {
    json::Reader reader(value.text);
    json::Raw storable;
    copyStorable(reader, storable.text);
    return storable;
}

}  // namespace

// Outside a transaction, one statement is one transaction: a repeat breaks a unique index (of the log, or of the
// receipts when the log has moved on), which undoes all the rest. A repeat that races its original waits for it at
// the design's row.
Result<Appended> insertBatch(const db::Execer& db, const NewBatch& batch) {
    constexpr db::Sql numbering = R"(
        WITH design AS (
            UPDATE designs
            SET head_seq = head_seq + 1, log_bytes = log_bytes + $6, updated_at = now(), title = coalesce($7, title)
            WHERE id = $1 RETURNING id, head_seq, snapshot_seq, log_bytes),
        batch AS (
            INSERT INTO design_ops(design_id, seq, user_id, client_id, batch_id, ops)
            SELECT id, head_seq, $2, $3, $4, $5 FROM design),
        receipt AS (
            INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq)
            SELECT id, $3, $4, head_seq FROM design))";
    constexpr db::Sql commentEvent = R"(,
        event AS (
            INSERT INTO notification_events(kind, design_id, user_id, payload)
            SELECT 'comments', id, $2, $8 FROM design))";
    constexpr db::Sql outcome = " SELECT head_seq, snapshot_seq, log_bytes FROM design";
    static const db::Sql plain = db::Sql::join({numbering, outcome});
    static const db::Sql withComments = db::Sql::join({numbering, commentEvent, outcome});

    const auto run = [&](db::Sql sql, const auto&... more) {
        return db.one<std::tuple<int64_t, int64_t, int64_t>>(sql, batch.designId, batch.userId, batch.clientId,
                                                             batch.batchId, batch.ops, batch.ops.text.size(),
                                                             batch.title, more...);
    };
    const auto [seq, snapshotSeq, logBytes] =
        TRY(batch.comments ? run(withComments, storableJson(*batch.comments)) : run(plain));
    return Appended{seq, snapshotSeq, logBytes};
}

namespace {

/// `errMovedOn` when the row is out of date.
Result<StoredDesign> readOnce(const Context& ctx, const storage::Store& store, const db::Execer& db,
                              const DesignRow& design) {
    auto snapshot = store.get(ctx, design.documentKey);
    if (snapshot.failedWith(storage::errNotFound)) return snapshot.error().wrap(errMovedOn.text).also(errMovedOn);
    if (!snapshot) return snapshot.error();
    auto batches = TRY(batchesSince(db, design.id, design.snapshotSeq, design.head));
    if (!batches) return errMovedOn;
    return StoredDesign{design, std::move(snapshot->bytes), *std::move(batches)};
}

}  // namespace

Result<std::optional<int64_t>> storedSeq(const db::Execer& db, const NewBatch& batch) {
    // The log holds the batch until the compaction after the one that folded it in; its receipt is kept longer,
    // but may be gone sooner from a design that nobody compacts.
    return db.maybe<int64_t>(R"(
        SELECT seq FROM design_batch_receipts WHERE design_id = $1 AND client_id = $2 AND batch_id = $3
        UNION ALL
        SELECT seq FROM design_ops WHERE design_id = $1 AND client_id = $2 AND batch_id = $3
        LIMIT 1)",
                             batch.designId, batch.clientId, batch.batchId);
}

Result<Appended> appendBatch(const db::Session& db, const NewBatch& batch) {
    auto appended = insertBatch(db, batch);
    if (!appended.failedWith(db::errUniqueViolation)) return appended;
    const auto seq = TRY(storedSeq(db, batch));
    if (!seq) return db::errNoRows;
    return Appended{.seq = *seq, .isRepeat = true};
}

Result<std::vector<std::optional<Appended>>> appendNewBatches(const db::Session& db,
                                                              std::span<const NewBatch* const> batches) {
    // The batches go in as arrays, an element each. `locked` takes the rows that nobody else holds, in the order of
    // their ids, and the update touches only rows that it has locked.
    constexpr db::Sql merged = R"(
        WITH locked AS (
            SELECT id FROM designs WHERE id = ANY($1::uuid[]) ORDER BY id FOR NO KEY UPDATE SKIP LOCKED),
        design AS (
            UPDATE designs d
            SET head_seq = d.head_seq + 1, log_bytes = d.log_bytes + b.bytes, updated_at = now(),
                title = coalesce(b.title, d.title)
            FROM unnest($1::uuid[], $2::uuid[], $3::text[], $4::text[], $5::json[], $6::bigint[], $7::text[],
                        $8::jsonb[]) WITH ORDINALITY
                AS b(design_id, user_id, client_id, batch_id, ops, bytes, title, comments, position)
            WHERE d.id = b.design_id AND d.id = ANY($1::uuid[]) AND d.id IN (SELECT id FROM locked)
            RETURNING d.id, d.head_seq, d.snapshot_seq, d.log_bytes, b.user_id, b.client_id, b.batch_id, b.ops,
                      b.comments, b.position),
        stored AS (
            INSERT INTO design_ops(design_id, seq, user_id, client_id, batch_id, ops)
            SELECT id, head_seq, user_id, client_id, batch_id, ops FROM design),
        receipts AS (
            INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq)
            SELECT id, client_id, batch_id, head_seq FROM design),
        event AS (
            INSERT INTO notification_events(kind, design_id, user_id, payload)
            SELECT 'comments', id, user_id, comments FROM design WHERE comments IS NOT NULL)
        SELECT position, head_seq, snapshot_seq, log_bytes FROM design)";

    std::vector<std::string_view> designIds, userIds, clientIds, batchIds;
    std::vector<json::Slice> ops;
    std::vector<int64_t> sizes;
    std::vector<std::optional<std::string_view>> titles;
    std::vector<std::optional<json::Raw>> comments;
    for (const NewBatch* batch : batches) {
        designIds.push_back(batch->designId);
        userIds.push_back(batch->userId);
        clientIds.push_back(batch->clientId);
        batchIds.push_back(batch->batchId);
        ops.push_back(batch->ops);
        sizes.push_back(static_cast<int64_t>(batch->ops.text.size()));
        titles.emplace_back(batch->title);
        comments.push_back(batch->comments ? std::optional(storableJson(*batch->comments)) : std::nullopt);
    }
    using Row = std::tuple<int64_t, int64_t, int64_t, int64_t>;
    const auto rows = TRY(db.all<Row>(merged, designIds, userIds, clientIds, batchIds, ops, sizes, titles, comments));
    std::vector<std::optional<Appended>> appended(batches.size());
    for (const auto& [position, seq, snapshotSeq, logBytes] : rows) {
        INVARIANT(position >= 1 && static_cast<size_t>(position) <= batches.size());
        appended[static_cast<size_t>(position - 1)] = Appended{seq, snapshotSeq, logBytes};
    }
    return appended;
}

Result<int64_t> forgetOldReceipts(const db::Session& db) {
    // Oldest first, along the index of their age, and deleted by their places, which a join would not use. Rows
    // that another server is forgetting at the same moment are left to it.
    constexpr db::Sql step = R"(
        DELETE FROM design_batch_receipts WHERE ctid = ANY (ARRAY(
            SELECT ctid FROM design_batch_receipts WHERE created_at < now() - $1::interval
            ORDER BY created_at LIMIT $2 FOR UPDATE SKIP LOCKED)))";
    for (int64_t forgotten = 0;;) {
        const int64_t taken = TRY(db.exec(step, receiptLifetime, receiptsAtOnce));
        forgotten += taken;
        if (taken < receiptsAtOnce) return forgotten;
    }
}

Result<std::optional<BatchList>> batchesSince(const db::Execer& db, std::string_view designId, int64_t since,
                                              int64_t head) {
    const db::Rows rows = TRY(
        db.query("SELECT seq, client_id, batch_id, ops FROM design_ops WHERE design_id = $1 AND seq > $2 ORDER BY seq",
                 designId, since));
    BatchList list{"[", since};
    for (int row = 0; row < rows.size(); ++row) {
        if (parseInteger(rows.view(row, 0)) != ++list.head) return std::nullopt;
        list.json.append(row == 0 ? "" : ",").append(R"({"seq":)").append(rows.view(row, 0));
        json::writeString(list.json.append(R"(,"clientId":)"), rows.view(row, 1));
        json::writeString(list.json.append(R"(,"batchId":)"), rows.view(row, 2));
        list.json.append(R"(,"ops":)").append(rows.view(row, 3)).append("}");
    }
    if (list.head < head) return std::nullopt;
    list.json += ']';
    return std::optional(std::move(list));
}

Result<StoredDesign> readDesign(const Context& ctx, const storage::Store& store, const db::Execer& db,
                                std::string_view userId, DesignRow design) {
    for (int attempt = 1;; ++attempt) {
        auto stored = readOnce(ctx, store, db, design);
        if (!stored.failedWith(errMovedOn) || attempt == maxReadAttempts) return stored;
        design = TRY(accessInfo(db, userId, design.id)).design;
    }
}

}  // namespace orvane::app
