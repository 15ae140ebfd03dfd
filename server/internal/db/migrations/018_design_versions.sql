CREATE TABLE design_versions (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    seq bigint NOT NULL,
    document_key text NOT NULL,
    kind text NOT NULL CHECK (kind IN ('auto', 'named', 'restore')),
    name text,
    page_count integer NOT NULL,
    created_by uuid REFERENCES users (id) ON DELETE SET NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX design_versions_design ON design_versions (design_id, created_at DESC);
