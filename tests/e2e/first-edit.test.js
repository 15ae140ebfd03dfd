import assert from "node:assert/strict";
import { test } from "node:test";
import { startServer } from "./support/server.js";

test("a new person signs up, creates a design and edits it", async () => {
  const server = await startServer();
  const ada = server.visitor();
  const signup = await ada.post("/api/auth/signup", { email: "Ada@Example.com", name: "Ada", password: "0123456789" });
  assert.equal(signup.status, 201);
  assert.equal((await ada.get("/api/auth/me")).json.user.email, "ada@example.com");

  const { tabId: designId } = await ada.call("Library.createDesign", { width: 800, height: 600, title: "First" });
  const batch = { designId, clientId: "tab", batchId: "1", ops: [{ t: "doc", set: { title: "Renamed" } }] };
  assert.deepEqual(await ada.call("Document.applyOps", batch), { seq: 1 });
  assert.deepEqual(await ada.call("Document.applyOps", batch), { seq: 1 });
  assert.deepEqual(await ada.call("Document.applyOps", { ...batch, batchId: "2" }), { seq: 2 });

  const stranger = await server.person();
  assert.equal((await stranger.refusal("Document.applyOps", batch)).code, "NOT_FOUND");
});
