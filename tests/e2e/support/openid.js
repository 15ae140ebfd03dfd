// A real OpenID Connect provider under a public-looking name. Needs `enterNamespace()`.
import assert from "node:assert/strict";
import { generateKeyPairSync } from "node:crypto";
import https from "node:https";
import Provider from "oidc-provider";
import { addHosts, issueCertificate } from "./namespace.js";
import { listen } from "./net.js";

let lastAddress = 200;

/** Visits the provider as a browser would, signs in as `login` and consents; returns where it leads back to. */
async function visit(address, login) {
  const { origin } = new URL(address);
  const cookies = new Map();
  let [url, body] = [new URL(address), undefined];
  while (url.origin === origin) {
    const headers = { cookie: [...cookies].map((pair) => pair.join("=")).join("; ") };
    const response = await fetch(url, { method: body ? "POST" : "GET", body, headers, redirect: "manual" });
    for (const line of response.headers.getSetCookie()) cookies.set(...line.split(";")[0].split("="));
    const page = await response.text();
    assert.ok(response.status < 400, page);
    const prompt = page.match(/name="prompt" value="(\w+)"/)?.[1];
    body = prompt && new URLSearchParams({ prompt, login, password: "any" });
    url = new URL(response.headers.get("location") ?? url, url);
  }
  return url;
}

/**
 * Serves `host` with one registered `client`. The result has `issuer`, the signing `key`, the published `keys`,
 * and `authorize`. While `forge` is set, it turns the claims of each ID token into the token to send.
 */
export async function openIdProvider(host, client) {
  const key = generateKeyPairSync("rsa", { modulusLength: 2048 });
  const jwk = (half) => ({ ...half.export({ format: "jwk" }), kid: "first" });
  const people = new Map();
  const peer = {
    issuer: `https://${host}`,
    key,
    keys: [jwk(key.publicKey)],
    keyFetches: 0,
    forge: null,
    /** Follows an authorization address as the person with these claims, and returns the callback's address. */
    authorize(address, claims) {
      people.set(claims.sub, claims);
      const url = new URL(address);
      url.searchParams.delete("prompt"); // Only Google knows "select_account".
      return visit(url, claims.sub);
    },
  };

  const provider = new Provider(peer.issuer, {
    clients: [client],
    clientAuthMethods: [client.token_endpoint_auth_method],
    jwks: { keys: [jwk(key.privateKey)] },
    cookies: { keys: ["a cookie key for the tests only"] },
    ttl: { AccessToken: 600, Grant: 600, IdToken: 600, Interaction: 600, Session: 600 },
    claims: { email: ["email", "email_verified"], profile: ["name", "picture", "preferred_username"] },
    conformIdTokenClaims: false,
    pkce: { required: () => true },
    findAccount: (_, accountId) => ({ accountId, claims: () => people.get(accountId) }),
  });
  provider.use(async (context, next) => {
    await next();
    if (context.path === "/jwks") [context.body, peer.keyFetches] = [{ keys: peer.keys }, peer.keyFetches + 1];
    if (context.path === "/token" && context.body.id_token && peer.forge) {
      context.body.id_token = peer.forge(JSON.parse(Buffer.from(context.body.id_token.split(".")[1], "base64url")));
    }
  });

  const address = `203.0.113.${++lastAddress}`;
  await listen(https.createServer(issueCertificate([host]), provider.callback()), 443, address);
  addHosts([host], address);
  return peer;
}
