ALTER TABLE site_versions ADD COLUMN sandboxed boolean NOT NULL DEFAULT false;
