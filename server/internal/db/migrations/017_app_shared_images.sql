CREATE TABLE app_shared_images (
    token_hash bytea PRIMARY KEY,
    storage_key text NOT NULL,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    app_id text NOT NULL,
    expires_at timestamptz NOT NULL
);
CREATE INDEX app_shared_images_expires ON app_shared_images (expires_at);
