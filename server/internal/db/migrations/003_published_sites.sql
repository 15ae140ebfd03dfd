CREATE TABLE published_sites (
    slug text PRIMARY KEY,
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    design_id uuid REFERENCES designs (id) ON DELETE SET NULL,
    title text NOT NULL,
    published_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX published_sites_design_idx ON published_sites (design_id);
