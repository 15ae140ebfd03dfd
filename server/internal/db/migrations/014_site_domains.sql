-- Several sites may wait for one domain; only one can have it verified.
CREATE TABLE site_domains (
    domain text NOT NULL,
    slug text NOT NULL REFERENCES published_sites (slug) ON DELETE CASCADE,
    token text NOT NULL,
    created_by uuid REFERENCES users (id) ON DELETE SET NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    verified_at timestamptz,
    PRIMARY KEY (domain, slug)
);
CREATE UNIQUE INDEX site_domains_verified ON site_domains (domain) WHERE verified_at IS NOT NULL;
CREATE INDEX site_domains_slug ON site_domains (slug);
