CREATE TABLE site_versions (
    slug text NOT NULL REFERENCES published_sites (slug) ON DELETE CASCADE,
    version integer NOT NULL,
    author_id uuid REFERENCES users (id) ON DELETE SET NULL,
    title text NOT NULL,
    pages text[] NOT NULL DEFAULT '{}',
    content_prefix text NOT NULL,
    restored_from integer,
    created_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (slug, version)
);

-- Null for a site that was published before there were versions.
ALTER TABLE published_sites ADD COLUMN live_version integer;
