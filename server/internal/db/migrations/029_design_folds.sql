-- Which server is folding a design's log into a new snapshot, so that the others leave the design alone. A claim
-- is struck off when its fold ends; one whose server stopped first lapses at `until`, the end of the fold's own
-- time limit, and is struck off by the next purge. No foreign key: a claim outlives no fold by long.
CREATE TABLE design_folds (
    design_id uuid PRIMARY KEY,
    holder uuid NOT NULL,
    until timestamptz NOT NULL
);
