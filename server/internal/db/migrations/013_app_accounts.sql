CREATE TABLE app_accounts (
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    app_id text NOT NULL,
    ciphertext bytea NOT NULL,
    updated_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, app_id)
);

CREATE TABLE app_connect_states (
    state_hash bytea PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    app_id text NOT NULL,
    verifier text NOT NULL,
    expires_at timestamptz NOT NULL
);
