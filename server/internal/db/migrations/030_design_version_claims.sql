-- Which server is taking a design's automatic version, so that the others leave the design alone: with several
-- servers, each would otherwise find no recent version and take one of its own. Claimed, released and struck off
-- as the claims of `design_folds` are.
CREATE TABLE design_version_claims (
    design_id uuid PRIMARY KEY,
    holder uuid NOT NULL,
    until timestamptz NOT NULL
);
