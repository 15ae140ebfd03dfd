// The table that scripts/bench prints, and the helpers that make its rows: each row is a test only so that it cleans
// up after itself.
import { availableParallelism, cpus } from "node:os";
import { test } from "node:test";

const range = (count) => [...Array(count).keys()];
export const figure = (number, digits = 0) => number.toLocaleString("en", { maximumFractionDigits: digits });

const table = ["| work | ours | reference | result | target | met |", "|---|---|---|---|---|---|"];
process.on("exit", () => console.log(`\n${availableParallelism()} × ${cpus()[0].model}\n\n${table.join("\n")}`));

export function row(work, target, measure) {
  test(work, async () => {
    const { ours, reference = "", result = "", met } = await measure();
    table.push(`| ${[work, ours, reference, result, target, met ? "yes" : "**no**"].join(" | ")} |`);
  });
}

/**
 * Runs `measure` `count` times, and returns the run whose `ratio` is the median, with `spread`, the lowest and the
 * highest ratio: one run's noise is as large as the distance of some ratios from their targets.
 */
export async function medianRun(count, measure) {
  const runs = [];
  for (const _ of range(count)) runs.push(await measure());
  runs.sort((a, b) => a.ratio - b.ratio);
  const spread = `${figure(runs[0].ratio, 2)}–${figure(runs.at(-1).ratio, 2)}`;
  return { ...runs[Math.floor(count / 2)], spread };
}

export const rates = (ours, name, theirs, least) => ({
  ours: `${figure(ours)}/s`,
  reference: `${name} ${figure(theirs)}/s`,
  result: `${figure(ours / theirs, 2)}×`,
  met: ours / theirs >= least,
});

export const times = (ours, name, theirs, most) => ({
  ours: `${figure(ours, 1)} ms`,
  reference: `${name} ${figure(theirs, 1)} ms`,
  result: `${figure(ours / theirs, 2)}×`,
  met: ours / theirs <= most,
});
