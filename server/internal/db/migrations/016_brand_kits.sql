CREATE TABLE brand_kits (
    owner_id uuid PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT 'Brand Kit',
    colors jsonb NOT NULL DEFAULT '[]',
    heading_font text NOT NULL DEFAULT '',
    body_font text NOT NULL DEFAULT '',
    voice text NOT NULL DEFAULT '',
    about text NOT NULL DEFAULT '',
    use_in_ask boolean NOT NULL DEFAULT true,
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE brand_logos (
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    photo_id uuid NOT NULL REFERENCES photos (id) ON DELETE CASCADE,
    added_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (owner_id, photo_id)
);
