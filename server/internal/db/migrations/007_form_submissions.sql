CREATE TABLE form_submissions (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    slug text NOT NULL REFERENCES published_sites (slug) ON DELETE CASCADE,
    form_id text NOT NULL,
    fields jsonb NOT NULL,
    ip_hash text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX form_submissions_lookup ON form_submissions (slug, form_id, created_at DESC);
