import { randomUUID } from "node:crypto";
import { unique } from "./server.js";

export const noAccess = { code: "NOT_FOUND", message: "This design doesn’t exist or you don’t have access to it." };

export const pixel =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

export const page = (id = "p") => ({ id, width: 800, height: 600, background: "#fff", objects: [] });

/** A valid document with one page, "p". */
export const documentOf = (members) => ({
  format: "pictaloom",
  version: 1,
  title: "Plan",
  pages: [page()],
  ...members,
});

/** Creates a design from `documentOf(members)` and returns its id. */
export async function newDesign(owner, members) {
  return (await owner.call("Library.createFromTemplate", { document: documentOf(members) })).tabId;
}

/** An op that puts an object at the end of page "p". */
export const addObject = (id, data = {}) => ({ t: "add", page: "p", id, after: "", data });

export const objectIds = (document) => document.pages[0].objects.map((object) => object.id);

/** The payload of a new batch. */
export const batchOf = (designId, ...ops) => ({ designId, clientId: "tab", batchId: randomUUID(), ops });

/** Sends a new batch and returns its number. */
export async function edit(person, designId, ...ops) {
  return (await person.call("Document.applyOps", batchOf(designId, ...ops))).seq;
}

/** Sends a batch whose `ops` is JSON text or bytes, exactly as given, and returns the reply's envelope. */
export async function sendExactly(person, { ops, ...ids }) {
  const start = `{"service":"Document","method":"applyOps","payload":${JSON.stringify(ids).slice(0, -1)},"ops":`;
  const body = Buffer.concat([start, ops, "}}"].map((piece) => Buffer.from(piece)));
  return (await person.request("POST", "/api/rpc", { body, headers: { "content-type": "application/json" } })).json;
}

/** The design's document with every edit applied. */
export async function currentDocument(person, designId) {
  return (await person.call("Document.load", { designId })).document;
}

/** Appends a batch straight to the log, unchecked, as an earlier version may have stored it. */
export async function storeUnchecked(server, designId, ...ops) {
  await server.sql(
    `WITH design AS (UPDATE designs SET head_seq = head_seq + 1 WHERE id = $1 RETURNING id, head_seq)
     INSERT INTO design_ops(design_id, seq, client_id, batch_id, ops)
     SELECT id, head_seq, 'unchecked', gen_random_uuid(), $2 FROM design`,
    designId,
    JSON.stringify(ops),
  );
}

export async function designRow(server, designId) {
  const columns = "head_seq::int AS head, snapshot_seq::int AS snapshot, log_bytes::int AS bytes";
  return (await server.sql(`SELECT *, ${columns} FROM designs WHERE id = $1`, designId))[0];
}

/** A new person who is a member of the design. */
export async function newMember(server, designId, role) {
  const member = await server.person({ name: "Grace Hopper" });
  await server.sql(
    "INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, $3)",
    designId,
    member.id,
    role,
  );
  return member;
}

/** Shares the design with a new team, "Studio", that has only `person` in it. */
export async function shareThroughTeam(server, designId, person, role) {
  await server.sql(
    `WITH team AS (INSERT INTO teams(name, slug, owner_id) VALUES ('Studio', $1, $2) RETURNING id),
          member AS (INSERT INTO team_members(team_id, user_id, role) SELECT id, $2, 'owner' FROM team)
     INSERT INTO design_teams(design_id, team_id, role) SELECT $3, id, $4 FROM team`,
    unique(),
    person.id,
    designId,
    role,
  );
}

/** Gives the design's share link a role, and returns its path. */
export async function shareByLink(server, designId, role) {
  const update = "UPDATE designs SET link_role = $2, link_token = coalesce(link_token, $3) WHERE id = $1 RETURNING *";
  return `/d/${(await server.sql(update, designId, role, unique()))[0].link_token}`;
}

/** An op large enough to start a compaction by itself. */
export const bulkyOp = () => ({ t: "doc", set: { ballast: "x".repeat(256 * 1024) } });
