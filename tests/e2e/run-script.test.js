import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { atEnd, temporaryFolder } from "./support/cleanup.js";
import { Client } from "./support/client.js";
import { freePort } from "./support/net.js";
import { newStorage } from "./support/server.js";
import { eventually } from "./support/wait.js";

const data = temporaryFolder();
chmodSync(data, 0o755);
const address = `127.0.0.1:${await freePort()}`;

async function run(settings = {}) {
  const env = { ...process.env, ORVANE_DATA: data, LISTEN_ADDR: address, ...settings };
  const child = spawn("scripts/run", { env });
  const ended = once(child, "close");
  const running = { output: "", stop: async (signal) => (child.kill(signal), await ended)[0] };
  atEnd(() => running.stop());
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (text) => (running.output += text));
  // It may have to build first.
  await eventually(() => /Orvane is serving/.test(running.output) || child.exitCode !== null, "it to serve", 1_800_000);
  assert.equal(child.exitCode, null, running.output);
  return running;
}

function processesUsing(folder) {
  const read = (path) => {
    try {
      return readFileSync(path, "latin1");
    } catch {
      return ""; // It has ended, or is someone else's.
    }
  };
  const ids = readdirSync("/proc").filter(Number);
  return ids.filter((id) => (read(`/proc/${id}/cmdline`) + read(`/proc/${id}/environ`)).includes(folder));
}

test("scripts/run serves the README's tour, prints mail, stops all that it started and keeps the data", async () => {
  const first = await run();
  const [, tour] = readFileSync("README.md", "utf8").match(/## A short tour.*?```sh\n(.*?)```/s);
  const env = { PATH: process.env.PATH, TMPDIR: temporaryFolder(), ORVANE: `http://${address}` };
  const printed = execFileSync("bash", ["--norc", "-ec", tour], { env, encoding: "utf8" });
  assert.match(printed, /"seq":1.*"title":"Summer poster".*<h1>Hello, summer<\/h1>/s);
  // Without PUBLIC_URL, mailed links lead to the address that it listens on.
  const [link] = await eventually(() => first.output.match(/http:\S+\/api\/auth\/verify\S+/));
  assert.ok(link.startsWith(`http://${address}/`), link);
  // Signed out, the link leads to the sign-in page, which leads back to it.
  const signIn = new URL((await fetch(link, { redirect: "manual" })).headers.get("location"), link);
  assert.deepEqual(
    [signIn.pathname, signIn.searchParams.get("next")],
    ["/login", link.slice(`http://${address}`.length)],
  );
  // Typed as "localhost", the address reaches the server, not a site.
  const typed = new Client(env.ORVANE);
  typed.headers.host = `localhost:${address.split(":")[1]}`;
  assert.equal((await typed.get("/healthz")).text, "ok");
  assert.equal(
    (await typed.post("/api/auth/login", { email: "ada@example.com", password: "correct horse" })).status,
    200,
  );
  assert.equal(await first.stop("SIGINT"), 0);
  await eventually(() => processesUsing(data).length === 0);

  const restarted = Date.now();
  const second = await run();
  assert.ok(Date.now() - restarted < 10_000, `it served after ${Date.now() - restarted} ms`);
  // The site has a host of its own below "sites.localhost", which the client names itself.
  const { headers } = await new Client(env.ORVANE).get("/site/summer/");
  const site = new URL(headers.location);
  assert.equal(site.href, `http://summer.sites.localhost:${site.port}/`);
  const visitor = Object.assign(new Client(env.ORVANE), { headers: { host: site.host } });
  assert.match((await visitor.get(site.pathname)).text, /Hello, summer/);
  assert.equal(await second.stop("SIGTERM"), 0);
});

test("scripts/run starts no service that the settings name", async () => {
  const folder = temporaryFolder();
  chmodSync(folder, 0o755);
  const mail = { SMTP_HOST: "127.0.0.1", SMTP_PORT: String(await freePort()) };
  const running = await run({ ...(await newStorage()), ...mail, ORVANE_DATA: folder });
  assert.deepEqual(
    readdirSync(folder).filter((name) => !name.endsWith(".secret")),
    ["running"],
  );
  const command = (id) => readFileSync(`/proc/${id}/cmdline`, "latin1").replaceAll("\0", " ").trim();
  assert.deepEqual(processesUsing(folder).map(command).sort(), ["bash scripts/run", "build/release/bin/server"]);
  assert.equal(await running.stop("SIGTERM"), 0);
  assert.deepEqual(processesUsing(folder), []);
});
