import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { startServer } from "./support/server.js";

const server = await startServer();
const font = (signature = "wOF2", size = 64) =>
  Buffer.concat([Buffer.from(signature), randomBytes(size - 4)]).toString("base64");

test("a font is its owner's to replace and remove, and anybody's to read", async () => {
  const [ada, bob] = [await server.person(), await server.person()];
  const { font: kept } = await ada.call("Fonts.upload", { family: " Élan 2 ", data: font("\0\x01\0\0") });
  assert.equal(kept.family, "Élan 2");
  const data = font("OTTO", 5 * 2 ** 20);
  assert.deepEqual(await ada.call("Fonts.upload", { family: "Élan 2", data }), { font: kept });

  const { id } = kept;
  await bob.call("Fonts.remove", { id });
  assert.ok((await bob.call("Fonts.get", { id })).data === data);
  assert.deepEqual([await ada.call("Fonts.list"), await bob.call("Fonts.list")], [{ fonts: [kept] }, { fonts: [] }]);
  await ada.call("Fonts.remove", { id });
  assert.deepEqual(await bob.refusal("Fonts.get", { id }), { code: "NOT_FOUND", message: "This font was removed." });
});

test("names, files and their number are limited", async () => {
  const ada = await server.person();
  for (const [family, data, code, message] of [
    ["-Dash", font(), "INVALID", /font name/],
    ["é".repeat(81), font(), "INVALID", /font name/],
    ["Zip", font("PK\x03\x04"), "INVALID", /isn't a TTF/],
    ["Text", "not base64", "INVALID", /isn't a TTF/],
    ["Big", font("true", 5 * 2 ** 20 + 1), "TOO_LARGE", /5 MB/],
  ]) {
    const refusal = await ada.refusal("Fonts.upload", { family, data });
    assert.equal(refusal.code, code);
    assert.match(refusal.message, message);
  }

  const uploads = Array.from({ length: 53 }, (_, n) => ada.rpc("Fonts.upload", { family: `Font ${n}`, data: font() }));
  assert.deepEqual(
    (await Promise.all(uploads)).flatMap(({ error }) => error?.code ?? []),
    Array(3).fill("TOO_MANY"),
  );
  const [first] = (await ada.call("Fonts.list")).fonts;
  assert.deepEqual(await ada.call("Fonts.upload", { family: first.family, data: font() }), { font: first });
});
