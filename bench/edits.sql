-- For pgbench: the sign-in lookup and the steps of one edit, a statement at a time, on rows whose ids follow
-- from a number.
\set n random(1, 1000)
\set batch random(1, 9000000000000000000)
SELECT u.id AS person, u.email, u.name, u.avatar_url, u.email_verified_at IS NOT NULL AS verified
    FROM sessions s JOIN users u ON u.id = s.user_id
    WHERE s.token_hash = sha256(convert_to('writer' || (:n::int % 64), 'UTF8')) AND s.expires_at > now() \gset
BEGIN;
UPDATE designs SET head_seq = head_seq + 1, log_bytes = log_bytes + 68, updated_at = now()
    WHERE id = md5(:n::text)::uuid RETURNING id, head_seq, snapshot_seq, log_bytes \gset
SELECT seq FROM design_ops WHERE design_id = :id AND client_id = 'pgbench' AND batch_id = :batch;
INSERT INTO design_ops(design_id, seq, client_id, batch_id, user_id, ops)
    VALUES (:id, :head_seq, 'pgbench', :batch, :person, '[{"t":"set","page":"page","id":"object","set":{"x":120,"y":340}}]');
INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq) VALUES (:id, 'pgbench', :batch, :head_seq);
COMMIT;
