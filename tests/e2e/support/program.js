import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { atEnd, temporaryFolder } from "./cleanup.js";
import { eventually } from "./wait.js";

/** A variable that scripts/test sets. Without it the tests fail. */
export function testSetting(name) {
  assert.ok(process.env[name], `${name} is not set: run the tests with scripts/test`);
  return process.env[name];
}

/** One of our programs, running with only the settings given. It must end cleanly when the tests are over. */
export class Program {
  log = "";
  #child;
  #expectedEnd = false;

  constructor(name, env) {
    const folder = temporaryFolder();
    const inherited = Object.entries(process.env).filter(([key]) => /^(PATH|\w+SAN_OPTIONS)$/.test(key));
    this.env = env;
    this.#child = spawn(join(testSetting("TEST_BIN"), name), {
      cwd: folder,
      env: { ...Object.fromEntries(inherited), TMPDIR: folder, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.pid = this.#child.pid;
    for (const stream of [this.#child.stdout, this.#child.stderr]) {
      stream.setEncoding("utf8").on("data", (text) => {
        this.log += text;
        if (process.env.TEST_VERBOSE) process.stderr.write(text);
      });
    }
    this.closed = once(this.#child, "close").then(([code, signal]) => code ?? signal);
    atEnd(async () => {
      if (!this.#expectedEnd) assert.equal(await this.stop(), 0, `${name} did not end cleanly:\n${this.log}`);
      assert.doesNotMatch(this.log, /Sanitizer|runtime error:|msg=panic/);
    });
  }

  get running() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  /** Waits for the program to end by itself, and returns its status. */
  ended() {
    this.#expectedEnd = true;
    return this.closed;
  }

  stop(signal = "SIGTERM") {
    this.#child.kill(signal);
    return this.ended();
  }

  /** Waits until its health check answers at `url`. */
  async healthy(url) {
    await eventually(async () => {
      assert.ok(this.running, `it ended while starting:\n${this.log}`);
      return (await fetch(`${url}/healthz`).catch(() => null))?.ok;
    });
  }

  /** Waits for a log line that matches `pattern`, and returns the match. */
  logged(pattern) {
    return eventually(() => this.log.match(pattern), `${pattern} in the log`);
  }

  #figure(name) {
    return Number(readFileSync(`/proc/${this.pid}/status`, "utf8").match(new RegExp(`${name}:\\s*(\\d+)`))[1]);
  }

  /** Resident memory in MiB, now and at its highest. */
  memory() {
    return { resident: this.#figure("VmRSS") / 1024, peak: this.#figure("VmHWM") / 1024 };
  }

  threads() {
    return this.#figure("Threads");
  }
}
