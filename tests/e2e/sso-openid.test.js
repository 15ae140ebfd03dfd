import assert from "node:assert/strict";
import { constants, createHmac, generateKeyPairSync, sign } from "node:crypto";
import { describe, test } from "node:test";
import { enterNamespace } from "./support/namespace.js";
import { newPerson, startWithProviders } from "./support/sso.js";

await enterNamespace();
const { server, signIn, ...peers } = await startWithProviders();

const encode = (value) => Buffer.from(typeof value === "string" ? value : JSON.stringify(value)).toString("base64url");
const hmac = (secret) => (text) => createHmac("sha256", secret).update(text).digest();
const signer = (key, options) => (text) => sign("sha256", Buffer.from(text), { key: key.privateKey, ...options });
const stranger = generateKeyPairSync("rsa", { modulusLength: 2048 });
const now = () => Math.floor(Date.now() / 1000);

function token(header, claims, signature) {
  const text = `${encode({ alg: "RS256", kid: "first", ...header })}.${encode(claims)}`;
  return `${text}.${Buffer.from(signature(text)).toString("base64url")}`;
}

for (const [provider, cookie] of [
  ["google", "quenti_oauth"],
  ["oidc", "quenti_oidc"],
]) {
  const peer = peers[provider];
  const withClaims = (changes) => (claims) => token({}, { ...claims, ...changes }, signer(peer.key));

  /** Where a new person's sign-in leads. It makes an account and a session exactly when that is not an error. */
  async function attempt({ forge = null, ...options }) {
    peer.forge = forge;
    const person = newPerson();
    const { location, user } = await signIn(provider, person, options);
    const accounts = await server.sql("SELECT FROM users WHERE email = $1", person.email);
    assert.deepEqual([Boolean(user), accounts.length], location.startsWith("/login") ? [false, 0] : [true, 1]);
    return location;
  }

  /** Signs the state cookie again after `change` has had its parts. */
  function withCookie(change, secret = server.env.SESSION_SECRET) {
    return (_, browser) => {
      const parts = Buffer.from(browser.cookies.get(cookie).split(".")[0], "base64url").toString().split("|");
      const payload = change(parts).join("|");
      browser.cookies.set(cookie, `${encode(payload)}.${hmac(secret)(payload).toString("base64url")}`);
    };
  }

  describe(provider, () => {
    test("the start asks for what it needs, and keeps the attempt in a cookie", async () => {
      const { headers } = await server.visitor().get(`/api/auth/${provider}/start`);
      const query = new URL(headers.location).searchParams;
      assert.equal(query.get("scope"), "openid email profile");
      assert.equal(query.get("prompt"), provider === "google" ? "select_account" : null);
      const attributes = `Path=/api/auth/${provider}; Max-Age=600; HttpOnly; Secure; SameSite=Lax`;
      assert.match(headers["set-cookie"][0], new RegExp(`^${cookie}=[^;]+; ${attributes}$`));
    });

    test("a callback that is not this browser's own is refused", async () => {
      for (const [name, code, meddle] of [
        ["control", null, withCookie((parts) => parts)],
        ["another state", "state", (url) => url.searchParams.set("state", "x".repeat(43))],
        ["no state", "state", (url) => url.searchParams.delete("state")],
        ["no cookie", "state", (_, browser) => browser.cookies.clear()],
        ["forged cookie", "state", withCookie((parts) => parts, "another secret")],
        ["expired cookie", "state", withCookie((parts) => parts.with(4, now() - 2))],
        ["short cookie", "state", withCookie((parts) => parts.toSpliced(1, 2))],
        ["cancelled", "cancelled", (url) => url.searchParams.set("error", "access_denied")],
        ["unknown code", "failed", (url) => url.searchParams.set("code", "guessed")],
        ["another verifier", "failed", withCookie((parts) => parts.with(2, "x".repeat(43)))],
      ]) {
        assert.equal(await attempt({ meddle }), code ? `/login?error=${provider}_${code}` : "/", name);
      }
    });

    test("a bad ID token is refused, for its own reason", async () => {
      const publicPem = peer.key.publicKey.export({ type: "spki", format: "pem" });
      const ownKey = { jwk: stranger.publicKey.export({ format: "jwk" }), kid: undefined };
      assert.equal(await attempt({ forge: withClaims({ aud: ["other", `orvane-${provider}`] }) }), "/");
      for (const [reason, forge] of [
        ["nonce mismatch", withClaims({ nonce: "other" })],
        ["nonce mismatch", withClaims({ nonce: undefined })],
        ["another audience", withClaims({ aud: ["other"] })],
        ["issued by", withClaims({ iss: "https://evil.example.com" })],
        ["issued by", withClaims({ iss: undefined })],
        ["expired", withClaims({ exp: now() - 1 })],
        ["expired", withClaims({ exp: undefined })],
        ["not valid yet", withClaims({ nbf: now() + 3600 })],
        ["no subject", withClaims({ sub: "" })],
        ["(unsupported algorithm|malformed token)", (claims) => token({ alg: "none" }, claims, () => "")],
        ["unsupported algorithm", (claims) => token({ alg: "HS256" }, claims, hmac(publicPem))],
        ["not signed with", (claims) => token({}, claims, signer(stranger))],
        ["not signed with", (claims) => token(ownKey, claims, signer(stranger))],
        ["malformed token", () => "a.b"],
        ["no id_token", () => undefined],
      ]) {
        server.log = "";
        assert.equal(await attempt({ forge }), `/login?error=${provider}_failed`, reason);
        await server.logged(new RegExp(`msg="${provider} sign-in failed" reason=${provider}_failed err=.*${reason}`));
      }
    });

    test("only Google may leave the scheme out of its issuer", async () => {
      const location = await attempt({ forge: withClaims({ iss: new URL(peer.issuer).host }) });
      assert.equal(location, provider === "google" ? "/" : "/login?error=oidc_failed");
    });

    test("the way on never leaves this site", async () => {
      for (const next of ["https://evil.example.com", "//evil.example.com", "/\\evil.example.com", "/\t/evil", "x"]) {
        assert.equal(await attempt({ next }), "/", next);
      }
      assert.equal(await attempt({ meddle: withCookie((parts) => parts.with(3, "//evil.example.com")) }), "/");
    });

    test("keys are kept, and fetched again when the provider changes them", async () => {
      const key = generateKeyPairSync("ec", { namedCurve: "P-256" });
      const rotated = (claims) =>
        token({ alg: "ES256", kid: "new" }, claims, signer(key, { dsaEncoding: "ieee-p1363" }));
      const pss = { padding: constants.RSA_PKCS1_PSS_PADDING, saltLength: 32 };
      assert.equal(await attempt({ forge: (claims) => token({ alg: "PS256" }, claims, signer(peer.key, pss)) }), "/");

      peer.keyFetches = 0;
      peer.keys = [{ ...key.publicKey.export({ format: "jwk" }), kid: "new" }];
      assert.deepEqual([await attempt({ forge: rotated }), await attempt({ forge: rotated })], ["/", "/"]);
      assert.equal(peer.keyFetches, 1);
      assert.equal(await attempt({}), `/login?error=${provider}_failed`);
    });
  });
}
