-- The comments that have already notified people.
CREATE TABLE design_comments_seen (
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    comment_id text NOT NULL,
    PRIMARY KEY (design_id, comment_id)
);

CREATE TABLE notifications (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    kind text NOT NULL CHECK (kind IN ('mention', 'reply', 'comment')),
    actor_name text NOT NULL,
    thread_id text NOT NULL,
    body text NOT NULL,
    emailed boolean NOT NULL DEFAULT false,
    read_at timestamptz,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX notifications_user ON notifications (user_id, created_at DESC);
