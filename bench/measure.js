import { execFile, fork, spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";
import { atEnd } from "../tests/e2e/support/cleanup.js";

export const here = (name) => new URL(name, import.meta.url).pathname;

/** Runs a tool to its end and returns what it printed. */
export async function output(tool, ...args) {
  return (await promisify(execFile)(tool, args.map(String), { timeout: 120_000 })).stdout;
}

function endedWithRun(child) {
  const ended = once(child, "exit");
  atEnd(() => (child.kill(), ended));
  return child;
}

export const background = (tool, ...args) => endedWithRun(spawn(tool, args, { stdio: "ignore" }));

/** Runs a script of this folder as a process of its own; `ask(message)` gives its next answer. */
export function worker(script) {
  const child = endedWithRun(fork(here(script), { execArgv: [], serialization: "advanced" }));
  return Object.assign(child, { ask: async (message) => (child.send(message), await once(child, "message"))[0] });
}

/** Requests a second with 64 connections. */
export async function requestRate(url, seconds, ...options) {
  const report = await output("wrk", "-t2", "-c64", `-d${seconds}s`, url, ...options);
  if (/Non-2xx|Socket errors|failed/.test(report)) throw new Error(report);
  return Number(report.match(/Requests\/sec:\s*([\d.]+)/)[1]);
}

export function percentile(values, fraction) {
  return Float64Array.from(values).sort()[Math.floor((values.length - 1) * fraction)];
}

/** The processor time that a process has used, in microseconds. */
export function processorTime(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10_000;
}

export const residentKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s*(\d+)/)[1]);
