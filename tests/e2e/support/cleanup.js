import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after } from "node:test";

const pending = [];

/** Runs `undo` when the file's tests are over, the latest first. */
export function atEnd(undo) {
  pending.push(undo);
}

after(async () => {
  const failures = [];
  while (pending.length > 0) await (async () => pending.pop()())().catch((error) => failures.push(error));
  if (failures.length > 0) throw failures[0];
});

/** A temporary folder holding `files`, given as { "relative/path": content }. */
export function temporaryFolder(files = {}) {
  const folder = mkdtempSync(join(tmpdir(), "orvane-test-"));
  atEnd(() => rmSync(folder, { recursive: true, force: true }));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    writeFileSync(join(folder, name), content);
  }
  return folder;
}
