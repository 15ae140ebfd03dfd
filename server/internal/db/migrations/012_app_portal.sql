CREATE TABLE developer_invites (
    email text PRIMARY KEY,
    invited_by uuid REFERENCES users (id) ON DELETE SET NULL,
    invited_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE portal_apps (
    id text PRIMARY KEY,
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at timestamptz NOT NULL DEFAULT now(),
    removed_at timestamptz,
    removed_reason text NOT NULL DEFAULT ''
);

CREATE TABLE portal_versions (
    app_id text NOT NULL REFERENCES portal_apps (id) ON DELETE CASCADE,
    version text NOT NULL,
    status text NOT NULL CHECK (status IN ('draft', 'submitted', 'approved', 'rejected')),
    manifest jsonb NOT NULL,
    sha256 text NOT NULL,
    object_key text NOT NULL,
    preview_id text NOT NULL UNIQUE,
    review_note text NOT NULL DEFAULT '',
    reviewed_by uuid REFERENCES users (id) ON DELETE SET NULL,
    uploaded_at timestamptz NOT NULL DEFAULT now(),
    reviewed_at timestamptz,
    PRIMARY KEY (app_id, version)
);

CREATE TABLE portal_keys (
    app_id text NOT NULL REFERENCES portal_apps (id) ON DELETE CASCADE,
    name text NOT NULL,
    ciphertext bytea NOT NULL,
    PRIMARY KEY (app_id, name)
);

CREATE TABLE app_reports (
    app_id text NOT NULL,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    reason text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    resolved_at timestamptz,
    PRIMARY KEY (app_id, user_id)
);
