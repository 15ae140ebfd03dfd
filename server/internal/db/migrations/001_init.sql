CREATE EXTENSION IF NOT EXISTS citext;

CREATE TABLE users (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    email citext NOT NULL UNIQUE,
    name text NOT NULL,
    password_hash text,
    google_sub text UNIQUE,
    avatar_url text,
    created_at timestamptz NOT NULL DEFAULT now()
);

-- Only the SHA-256 digest of a token is ever stored.
CREATE TABLE sessions (
    token_hash bytea PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL,
    user_agent text NOT NULL DEFAULT ''
);
CREATE INDEX sessions_user_idx ON sessions (user_id);

CREATE TABLE designs (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    title text NOT NULL,
    width integer NOT NULL,
    height integer NOT NULL,
    page_count integer NOT NULL DEFAULT 1,
    document_key text NOT NULL,
    thumbnail_key text,
    link_role text NOT NULL DEFAULT 'none' CHECK (link_role IN ('none', 'viewer', 'editor')),
    link_token text UNIQUE,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    deleted_at timestamptz
);
CREATE INDEX designs_owner_idx ON designs (owner_id) WHERE deleted_at IS NULL;

CREATE TABLE design_members (
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    role text NOT NULL CHECK (role IN ('editor', 'viewer')),
    created_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (design_id, user_id)
);
CREATE INDEX design_members_user_idx ON design_members (user_id);

CREATE TABLE design_opens (
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    opened_at timestamptz NOT NULL DEFAULT now(),
    via_link boolean NOT NULL DEFAULT false,
    PRIMARY KEY (design_id, user_id)
);

CREATE TABLE photos (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name text NOT NULL,
    width integer NOT NULL,
    height integer NOT NULL,
    mime text NOT NULL,
    sha256 text NOT NULL,
    object_key text NOT NULL,
    thumb_key text NOT NULL,
    visibility text NOT NULL DEFAULT 'private' CHECK (visibility IN ('private', 'public')),
    created_at timestamptz NOT NULL DEFAULT now(),
    UNIQUE (owner_id, sha256)
);
CREATE INDEX photos_owner_idx ON photos (owner_id, created_at DESC);
CREATE INDEX photos_public_idx ON photos (created_at DESC) WHERE visibility = 'public';
