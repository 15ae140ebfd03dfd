#include "app/designs/access.h"
#include "app/designs/designs.h"

namespace orvane::app {
namespace {

struct ApplyRequest {
    std::string designId, clientId, batchId;
    json::Slice ops;
};
BOOST_DESCRIBE_STRUCT(ApplyRequest, (), (designId, clientId, batchId, ops))

Result<json::Value> applyOps(Call& call, const ApplyRequest& request) {
    const auto isId = [](const std::string& id) { return !id.empty() && id.size() <= 64; };
    if (!isId(request.clientId) || !isId(request.batchId))
        return errInvalid("A batch needs a client id and a batch id.");
    const Access access = TRY(accessFor(call, request.designId));
    if (!canEdit(access.role)) return errForbidden("You can view this design but not edit it.");

    // One statement, so one round trip. A repeat breaks the unique index, which undoes the increment.
    auto seq = call.db.one<int64_t>(R"(
        WITH d AS (
            UPDATE designs SET head_seq = head_seq + 1, log_bytes = log_bytes + $6, updated_at = now()
            WHERE id = $1 RETURNING id, head_seq)
        INSERT INTO design_ops(design_id, seq, client_id, batch_id, user_id, ops)
        SELECT id, head_seq, $2, $3, $4, $5 FROM d RETURNING seq)",
                                    access.design.id, request.clientId, request.batchId, call.user.id, request.ops,
                                    request.ops.text.size());
    if (seq.failedWith(db::errUniqueViolation)) {
        seq =
            call.db.one<int64_t>("SELECT seq FROM design_ops WHERE design_id = $1 AND client_id = $2 AND batch_id = $3",
                                 access.design.id, request.clientId, request.batchId);
    }
    return json::Object{{"seq", TRY(seq)}};
}

}  // namespace

void registerDocument(Server& server) { handle(server, "Document.applyOps", applyOps); }

}  // namespace orvane::app
