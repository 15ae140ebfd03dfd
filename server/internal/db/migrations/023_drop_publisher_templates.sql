DROP TABLE IF EXISTS portal_template_versions;
DROP TABLE IF EXISTS portal_templates;
