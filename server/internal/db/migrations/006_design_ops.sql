ALTER TABLE designs
    ADD COLUMN head_seq bigint NOT NULL DEFAULT 0,
    ADD COLUMN snapshot_seq bigint NOT NULL DEFAULT 0,
    ADD COLUMN log_bytes bigint NOT NULL DEFAULT 0;

-- The ops are json, not jsonb, which keeps them exactly as they were sent.
CREATE TABLE design_ops (
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    seq bigint NOT NULL,
    client_id text NOT NULL,
    batch_id text NOT NULL,
    user_id uuid REFERENCES users (id) ON DELETE SET NULL,
    ops json NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (design_id, seq)
);
CREATE UNIQUE INDEX design_ops_batch_idx ON design_ops (design_id, client_id, batch_id);
