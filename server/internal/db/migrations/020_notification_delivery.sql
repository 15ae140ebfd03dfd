CREATE TABLE notification_events (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    kind text NOT NULL,
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    payload jsonb NOT NULL,
    attempts integer NOT NULL DEFAULT 0,
    next_attempt_at timestamptz NOT NULL DEFAULT now(),
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX notification_events_due ON notification_events (next_attempt_at);

CREATE TABLE notification_outbox (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    channel text NOT NULL DEFAULT 'email',
    category text NOT NULL,
    user_id uuid REFERENCES users (id) ON DELETE SET NULL,
    recipient text NOT NULL,
    subject text NOT NULL DEFAULT '',
    body_text text NOT NULL DEFAULT '',
    body_html text NOT NULL DEFAULT '',
    unsubscribe_url text NOT NULL DEFAULT '',
    status text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sending', 'sent', 'failed', 'suppressed')),
    attempts integer NOT NULL DEFAULT 0,
    next_attempt_at timestamptz NOT NULL DEFAULT now(),
    locked_until timestamptz,
    last_error text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now(),
    sent_at timestamptz
);
CREATE INDEX notification_outbox_waiting ON notification_outbox (next_attempt_at)
    WHERE status IN ('pending', 'sending');
CREATE INDEX notification_outbox_created ON notification_outbox (created_at);

CREATE TABLE notification_settings (
    user_id uuid PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
    comment_email text NOT NULL CHECK (comment_email IN ('all', 'mentions', 'none')),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE notification_design_settings (
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    design_id uuid NOT NULL REFERENCES designs (id) ON DELETE CASCADE,
    comment_email text NOT NULL CHECK (comment_email IN ('all', 'mentions', 'none')),
    PRIMARY KEY (user_id, design_id)
);

CREATE TABLE email_suppressions (
    address text PRIMARY KEY,
    reason text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);

ALTER TABLE notifications
    ADD COLUMN email_due_at timestamptz,
    ADD COLUMN emailed_at timestamptz;
CREATE INDEX notifications_email_due ON notifications (user_id, design_id) WHERE email_due_at IS NOT NULL;
