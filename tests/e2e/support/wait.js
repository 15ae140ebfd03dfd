import { setTimeout as sleep } from "node:timers/promises";

export { sleep };

/** Whether the programs run under a sanitizer, which makes figures for time and memory meaningless. */
export const sanitized = (process.env.TEST_PRESET ?? "release") !== "release";

/** Polls until `probe` gives something truthy, and returns that. Generous, since it only ends failures. */
export async function eventually(probe, what = probe.toString(), limit = 30_000) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(20);
  }
}
