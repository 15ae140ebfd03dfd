import assert from "node:assert/strict";
import { test } from "node:test";
import { addObject, batchOf, designRow, documentOf, edit, newDesign, newMember, pixel } from "./support/designs.js";
import { openTab } from "./support/realtime.js";
import { startServer } from "./support/server.js";

const server = await startServer();

/** Ada's design, and the open tab of a member who may view it. */
async function watchedDesign() {
  const ada = await server.person();
  const designId = await newDesign(ada);
  const grace = await newMember(server, designId, "viewer");
  return { ada, designId, tab: await openTab(grace), user: { id: ada.id, name: ada.name, email: ada.email } };
}

const eventsAt = async (tab) => (await tab.drain()).filter((message) => message.t === "event");
const namesAt = async (tab) => (await eventsAt(tab)).map((message) => message.event);

test("each new batch reaches the audience once, and lists hear of them at a pace", async () => {
  const { ada, designId, tab, user } = await watchedDesign();
  const stranger = await openTab(await server.person());
  const batch = batchOf(designId.toUpperCase(), addObject("o"));
  await Promise.all([1, 2].map(() => ada.call("Document.applyOps", batch)));
  const announcement = { designId, senderId: "tab", user, ops: true };
  assert.deepEqual(
    (await eventsAt(tab)).map(({ service, event, payload }) => [service, event, payload]),
    [
      ["Document", "opsApplied", { ...batch, designId, seq: 1, user }],
      ["Document", "designChanged", announcement],
      ["Library", "libraryChanged", {}],
    ],
  );

  await edit(ada, designId, { t: "doc", set: { title: "Renamed" } });
  await Promise.all(["a", "b", "c"].map((id) => edit(ada, designId, addObject(id))));
  assert.deepEqual(await namesAt(tab), [
    "opsApplied",
    "designChanged",
    "libraryChanged",
    ...Array(3).fill("opsApplied"),
  ]);
  assert.deepEqual(await tab.event("designChanged"), announcement);
  await tab.event("libraryChanged");
  assert.deepEqual([await namesAt(tab), await namesAt(stranger)], [[], []]);
});

test("a save whose thumbnail is refused changes nothing, and a save and a restore are announced", async () => {
  const { ada, designId, tab, user } = await watchedDesign();
  const { id: versionId } = await ada.call("Document.saveVersion", { designId, name: "First" });
  const saving = { designId, document: documentOf({ title: "Saved" }), clientId: "saver" };
  const before = await designRow(server, designId);
  const large = `data:image/png;base64,${Buffer.alloc(2.11 * 1024 * 1024).toString("base64")}`;
  const unsupported = { code: "UNSUPPORTED", message: "Use a PNG or JPEG image." };
  for (const [thumbnail, refusal] of [
    [pixel.replace("png", "webp"), unsupported],
    ["nope", unsupported],
    ["data:text/plain;base64,", unsupported],
    [large, { code: "TOO_LARGE", message: "This image is too large." }],
  ]) {
    assert.deepEqual(await ada.refusal("Document.save", { ...saving, thumbnail }), refusal, thumbnail.slice(0, 20));
    const after = await designRow(server, designId);
    assert.deepEqual([after.head, after.title, after.document_key], [before.head, before.title, before.document_key]);
  }
  assert.deepEqual(await namesAt(tab), []);

  assert.equal((await ada.call("Document.save", { ...saving, thumbnail: pixel })).type, "RESULT");
  assert.equal((await ada.get(`/api/designs/${designId}/thumbnail`)).status, 200);
  await ada.call("Document.restoreVersion", { designId: designId.toUpperCase(), versionId });
  const replaced = (senderId, seq) => ({ designId, senderId, user, replaced: true, seq });
  assert.deepEqual(
    (await eventsAt(tab)).map((message) => message.payload),
    [replaced("saver", 1), {}, replaced("", 2), {}],
  );
});

test("leaving a design ends one's own session in its room, and trashing it ends everyone's", async () => {
  const { ada, designId, tab } = await watchedDesign();
  const leaver = await openTab(await newMember(server, designId, "editor"));
  for (const one of [tab, leaver]) await one.join(designId);
  const isDismissal = (message) => message.t === "left" && message.reason === "access";

  await leaver.client.call("Library.removeDesign", { id: designId.toUpperCase() });
  await Promise.all([leaver.take(isDismissal), leaver.event("libraryChanged")]);
  assert.ok(!(await tab.drain()).some((message) => isDismissal(message) || message.event === "libraryChanged"));

  await ada.call("Library.removeDesign", { id: designId });
  await Promise.all([tab.take(isDismissal), tab.event("libraryChanged")]);
});
