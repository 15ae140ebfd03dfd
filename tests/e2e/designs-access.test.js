import assert from "node:assert/strict";
import { test } from "node:test";
import * as designs from "./support/designs.js";
import { startServer } from "./support/server.js";

const { batchOf, designRow, documentOf, newDesign, newMember, pixel, shareByLink, shareThroughTeam } = designs;
const server = await startServer();

/** Each way of standing to a design: the role that it gives, and how to get a person who stands so. */
const standings = [
  ["its owner", "owner", (owner) => owner],
  ...["editor", "viewer"].flatMap((role) => [
    [`a member as ${role}`, role, (_, id) => newMember(server, id, role)],
    [`a team as ${role}`, role, (_, id) => newPerson((person) => shareThroughTeam(server, id, person, role))],
    [`the link as ${role}`, role, (_, id) => newPerson(async (one) => one.get(await shareByLink(server, id, role)))],
  ]),
  ["a stranger who has not followed the link", null, (_, id) => newPerson(() => shareByLink(server, id, "editor"))],
  ["the owner of a trashed design", null, (owner, id) => owner.call("Library.removeDesign", { id }).then(() => owner)],
];

async function newPerson(prepare) {
  const person = await server.person();
  await prepare(person);
  return person;
}

/** Each method with the least role that it needs, its payload, and its code for no access if that is unusual. */
const methods = (designId, versionId) => [
  ["Library.openDesign", "viewer", { id: designId }],
  ["Document.load", "viewer", { designId }, "READ_FAILED"],
  ["Document.ops", "viewer", { designId }],
  ["Document.applyOps", "editor", batchOf(designId, { t: "pages" })],
  ["Document.save", "editor", { designId, document: documentOf() }],
  ["Document.listVersions", "editor", { designId }],
  ["Document.getVersion", "editor", { designId, versionId }],
  ["Document.saveVersion", "editor", { designId, name: "Mine" }],
  ["Document.renameVersion", "editor", { designId, versionId, name: "Mine" }],
  ["Document.restoreVersion", "editor", { designId, versionId }],
  ["Templates.publish", "owner", { designId }],
  ["Templates.getForDesign", "owner", { designId }],
];

const rank = (role) => ["viewer", "editor", "owner"].indexOf(role);

for (const [standing, role, personFor] of standings) {
  test(`what is open to ${standing}`, async () => {
    const owner = await server.person();
    const designId = await newDesign(owner);
    const { id: versionId } = await owner.call("Document.saveVersion", { designId, name: "First" });
    await owner.call("Document.updateThumbnail", { designId, thumbnail: pixel });
    const person = await personFor(owner, designId);
    const edits = rank(role) >= rank("editor");

    for (const [method, needed, payload, hidden = "NOT_FOUND"] of methods(designId, versionId)) {
      const { result, error } = await person.rpc(method, payload);
      const expected = !role ? hidden : rank(role) < rank(needed) ? "NOT_PERMITTED" : undefined;
      assert.equal((error ?? result).code, expected, method);
    }
    const { access, readOnly } = await person.call("Document.load", { designId });
    if (role) assert.deepEqual([access, readOnly], [role, !edits]);
    assert.equal((await person.call("Library.listDesigns")).designs[0]?.access, role ?? undefined);

    const thumbnail = pixel.replace("png", "jpeg");
    assert.deepEqual(await person.call("Document.updateThumbnail", { designId, thumbnail }), {});
    const served = await person.get(`/api/designs/${designId}/thumbnail`);
    assert.equal(served.status, role ? 200 : 404);
    if (role) assert.equal(served.headers["content-type"], edits ? "image/jpeg" : "image/png");

    assert.deepEqual(await person.call("Library.removeDesign", { id: designId }), {});
    const row = await designRow(server, designId);
    assert.equal(row.deleted_at !== null, person === owner);
    assert.equal(row.head, edits ? 3 : 0);
  });
}
