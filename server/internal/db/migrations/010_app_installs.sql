CREATE TABLE app_installs (
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    app_id text NOT NULL,
    grants jsonb NOT NULL,
    settings jsonb NOT NULL DEFAULT '{}',
    installed_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, app_id)
);
