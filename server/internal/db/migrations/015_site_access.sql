ALTER TABLE published_sites
    ADD COLUMN password_hash text,
    ADD COLUMN unpublished_at timestamptz;
