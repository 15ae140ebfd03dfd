-- Snapshot objects that are to go: one that a design no longer names, kept a while for readers that still hold
-- its key, and one stored for a switch that has not named it yet, which goes if the switch never happens. A switch
-- deletes the row of the key that it names, so that a key stays until the database has certainly moved on.
-- No foreign key: the objects of a deleted design must go all the same.
CREATE TABLE snapshot_removals (
    key text PRIMARY KEY,
    design_id uuid NOT NULL,
    due_at timestamptz NOT NULL
);
CREATE INDEX snapshot_removals_due ON snapshot_removals (due_at);
