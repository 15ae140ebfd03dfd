import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { temporaryFolder } from "./cleanup.js";

const newKey = { rsa: ["rsa:2048"], ec: ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"] };

/** The { key, cert } of a certificate for `host` that no authority vouches for, as PEM. */
export function selfSigned(host, keyType = "rsa") {
  const cwd = temporaryFolder();
  const request = `req -x509 -days 2 -noenc -keyout key -out cert -subj /CN=${host} -addext subjectAltName=DNS:${host}`;
  execFileSync("openssl", [...request.split(" "), "-newkey", ...newKey[keyType]], { cwd, stdio: "pipe" });
  return { key: readFileSync(join(cwd, "key"), "utf8"), cert: readFileSync(join(cwd, "cert"), "utf8") };
}
