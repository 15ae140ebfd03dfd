CREATE TABLE videos (
    id uuid PRIMARY KEY,
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name text NOT NULL,
    mime text NOT NULL,
    object_key text NOT NULL,
    upload_id text NOT NULL DEFAULT '',
    size bigint NOT NULL,
    ready boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    removed_at timestamptz
);
CREATE INDEX videos_owner_idx ON videos (owner_id, created_at DESC);
