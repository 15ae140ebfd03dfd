-- No code uses these tables: the next migration drops them.
CREATE TABLE portal_templates (
    id text PRIMARY KEY,
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    title text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    category text NOT NULL DEFAULT 'website',
    doc_type text NOT NULL DEFAULT 'website',
    created_at timestamptz NOT NULL DEFAULT now(),
    removed_at timestamptz,
    removed_reason text NOT NULL DEFAULT ''
);

CREATE TABLE portal_template_versions (
    template_id text NOT NULL REFERENCES portal_templates (id) ON DELETE CASCADE,
    version text NOT NULL,
    status text NOT NULL CHECK (status IN ('draft', 'submitted', 'approved', 'rejected')),
    title text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    category text NOT NULL DEFAULT 'website',
    doc_type text NOT NULL DEFAULT 'website',
    width integer NOT NULL,
    height integer NOT NULL,
    page_count integer NOT NULL DEFAULT 1,
    sha256 text NOT NULL,
    document_key text NOT NULL,
    thumbnail_key text,
    source_design_id uuid REFERENCES designs (id) ON DELETE SET NULL,
    preview_id text NOT NULL UNIQUE,
    review_note text NOT NULL DEFAULT '',
    reviewed_by uuid REFERENCES users (id) ON DELETE SET NULL,
    uploaded_at timestamptz NOT NULL DEFAULT now(),
    reviewed_at timestamptz,
    PRIMARY KEY (template_id, version)
);
CREATE INDEX portal_template_versions_approved_idx ON portal_template_versions (status, uploaded_at DESC)
    WHERE status = 'approved';
