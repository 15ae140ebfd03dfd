CREATE TABLE design_templates (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    owner_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    source_design_id uuid REFERENCES designs (id) ON DELETE SET NULL,
    title text NOT NULL,
    description text NOT NULL DEFAULT '',
    category text NOT NULL DEFAULT 'other',
    width integer NOT NULL,
    height integer NOT NULL,
    page_count integer NOT NULL DEFAULT 1,
    document_key text NOT NULL,
    thumbnail_key text,
    slug text NOT NULL UNIQUE,
    published boolean NOT NULL DEFAULT true,
    use_count integer NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX design_templates_public_idx ON design_templates (created_at DESC) WHERE published;
CREATE INDEX design_templates_owner_idx ON design_templates (owner_id, updated_at DESC);
CREATE INDEX design_templates_source_idx ON design_templates (source_design_id) WHERE source_design_id IS NOT NULL;
