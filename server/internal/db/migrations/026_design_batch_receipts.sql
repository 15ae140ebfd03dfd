-- The number that each batch got, kept apart from the op log, whose rows compactions, saves and restores delete,
-- so that a batch sent again after a long outage still gets its first number. Kept for a week, and for the newest
-- 1,000 batches of each client on a design; a periodic purge removes the rest. Those of a deleted design go with
-- age, which spares every edit a foreign-key check.
CREATE TABLE design_batch_receipts (
    design_id uuid NOT NULL,
    client_id text NOT NULL,
    batch_id text NOT NULL,
    seq bigint NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (design_id, client_id, batch_id)
);

INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq, created_at)
    SELECT design_id, client_id, batch_id, seq, created_at FROM design_ops;
