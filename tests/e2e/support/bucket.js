import { execFileSync } from "node:child_process";

/** Direct access to the bucket of a server, past any proxy that it is behind. */
export function bucketOf({ env }) {
  const curl = (key, options = [], input = "") => {
    const signing = ["--aws-sigv4", "aws:amz:us-east-1:s3", "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD"];
    const user = `${encodeURIComponent(env.S3_ACCESS_KEY)}:${env.S3_SECRET_KEY}`;
    const url = `http://${user}@${process.env.TEST_S3_ENDPOINT}/${env.S3_BUCKET}${key && `/${key}`}`;
    return execFileSync("curl", ["-sSf", ...signing, ...options, url], { input, encoding: "utf8" });
  };
  return {
    keys: (prefix) =>
      [...curl("").matchAll(/<Key>([^<]*)/g)].map(([, key]) => key).filter((key) => key.startsWith(prefix)),
    put: (key, type, text) => curl(key, ["-X", "PUT", "-H", `Content-Type: ${type}`, "--data-binary", "@-"], text),
  };
}
