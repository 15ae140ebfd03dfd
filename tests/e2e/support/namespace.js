// A private network for tests of hosts that are fixed or must be public. Begin the test file with
//
//   await enterNamespace();
//   const api = await httpsStandIn(["api.example.com"], (request, response) => response.end("hello"));
//
// and `startServer` gives an unmodified server that resolves that name, finds it public and trusts its
// certificate. Nothing else can be reached but the tests' PostgreSQL and S3 server.
import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { listen, recording } from "./net.js";
import { testSetting } from "./program.js";

/** An address of this machine that counts as public, like the rest of its network 203.0.113.0/24. */
export const publicAddress = "203.0.113.7";

const folder = process.env.TEST_NAMESPACE;
let lastStandIn = 100;

const run = (program, ...args) => execFileSync(program, args, { stdio: "pipe" });

/** The shared services, as { name: port on 127.0.0.1 }. */
const services = () => ({
  postgres: Number(new URL(testSetting("TEST_DATABASE_URL")).port),
  s3: Number(testSetting("TEST_S3_ENDPOINT").split(":").at(-1)),
});

/** A server that joins each connection to a new one to `target`. */
function bridge(target) {
  const options = { noDelay: true, allowHalfOpen: true };
  return net.createServer(options, (near) => {
    const far = net.connect({ ...target, ...options });
    near.pipe(far).pipe(near);
    near.on("error", () => far.destroy()).on("close", () => far.destroySoon());
    far.on("error", () => near.destroy());
  });
}

function makeCertificate(path, subject, ...options) {
  const key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc", "-keyout", `${path}.key`];
  run("openssl", "req", "-x509", "-days", "2", "-subj", `/CN=${subject}`, "-out", `${path}.crt`, ...key, ...options);
}

/** Runs this test file again in new namespaces, and ends as that run does. */
async function runInside() {
  const shared = mkdtempSync(join(tmpdir(), "orvane-namespace-"));
  process.on("exit", () => rmSync(shared, { recursive: true, force: true }));
  makeCertificate(join(shared, "authority"), "Orvane test authority");
  // A unix socket is a file, so it can be reached from any network namespace.
  for (const [name, port] of Object.entries(services())) {
    await once(bridge({ host: "127.0.0.1", port }).listen(join(shared, name)), "listening");
  }

  const namespaces = ["--net", "--mount", ...(process.getuid() === 0 ? [] : ["--map-root-user"])];
  const inside = spawn("unshare", [...namespaces, process.execPath, ...process.execArgv, ...process.argv.slice(1)], {
    env: { ...process.env, TEST_NAMESPACE: shared, NODE_EXTRA_CA_CERTS: join(shared, "authority.crt") },
    stdio: "inherit",
  });
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => inside.kill(signal));
  const [status] = await once(inside, "exit");
  process.exit(status ?? 1);
}

/** Call it before anything else in the file: it returns only in the copy of the process that runs inside. */
export async function enterNamespace() {
  if (!folder) await runInside();
  run("ip", "link", "set", "lo", "up");
  addAddress(`${publicAddress}/24`);
  writeFileSync(join(folder, "hosts"), "127.0.0.1 localhost\n");
  run("mount", "--bind", join(folder, "hosts"), "/etc/hosts");
  run("mount", "--bind", join(folder, "authority.crt"), "/etc/ssl/certs/ca-certificates.crt");
  for (const [name, port] of Object.entries(services())) {
    const server = bridge({ path: join(folder, name) }).on("connection", (socket) => socket.unref());
    await once(server.listen(port, "127.0.0.1").unref(), "listening");
  }
}

function requireInside() {
  if (!folder) throw new Error("call enterNamespace() first");
}

/** Makes a further address, such as a public resolver's, one of this machine's. */
export function addAddress(address) {
  requireInside();
  run("ip", "address", "add", address, "dev", "lo");
}

/** Makes the names resolve to `address`, also for a server that is already running. */
export function addHosts(names, address = publicAddress) {
  requireInside();
  appendFileSync(join(folder, "hosts"), names.map((name) => `${address} ${name}\n`).join(""));
}

/** The { key, cert } of a certificate for the names, trusted by the server and by Node. */
export function issueCertificate(names) {
  requireInside();
  const [path, authority] = [join(folder, randomUUID()), join(folder, "authority")];
  const alternatives = names.map((name) => `${net.isIP(name) ? "IP" : "DNS"}:${name}`).join(",");
  const extensions = ["-addext", "basicConstraints=CA:FALSE", "-addext", `subjectAltName=${alternatives}`];
  makeCertificate(path, "Stand-in", "-CA", `${authority}.crt`, "-CAkey", `${authority}.key`, ...extensions);
  return { key: readFileSync(`${path}.key`), cert: readFileSync(`${path}.crt`) };
}

/**
 * As `standIn`, but answering for the host names on ports 443 and 80 of a public address of its own. Give
 * `address` to put it elsewhere, or `certificate` to have it show another one.
 */
export async function httpsStandIn(names, handle, options = {}) {
  const { address = `203.0.113.${++lastStandIn}`, certificate = issueCertificate(names) } = options;
  const requests = [];
  await listen(https.createServer(certificate, recording(requests, handle)), 443, address);
  await listen(http.createServer(recording(requests, handle)), 80, address);
  addHosts(names, address);
  return { url: `https://${names[0]}`, address, requests };
}
