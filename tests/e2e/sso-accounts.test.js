import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { password, signUp, verdict, whoIs } from "./support/accounts.js";
import { newDesign } from "./support/designs.js";
import { enterNamespace } from "./support/namespace.js";
import { newPerson, startWithProviders } from "./support/sso.js";

await enterNamespace();
const { server, signIn } = await startWithProviders();

const picture = "https://pictures.example.com/ada.png";
const logIn = async (email) => verdict(await server.visitor().post("/api/auth/login", { email, password }));
const refusal = (provider) => [`/login?error=${provider}_failed`, undefined];
const outcome = ({ location, user }) => [location, user];

test("the sign-in page learns which buttons to show", async () => {
  const labels = { oidcLabel: "Continue with SSO", samlLabel: "Acme sign-in" };
  const reply = await server.visitor().get("/api/auth/providers");
  assert.deepEqual(reply.json, { ok: true, google: true, oidc: true, saml: true, ...labels });
});

for (const provider of ["google", "oidc", "saml"]) {
  const avatar = provider === "google" ? { avatarUrl: picture } : {};

  describe(provider, () => {
    test("the first sign-in makes an account, and the second finds it unchanged", async () => {
      const name = "Zoë ".repeat(30).trim();
      const person = newPerson({ email: `Ada.${provider}@Example.com`, name: ` ${name} `, picture });
      const next = "/design/7?page=a+b&q=%7C|#top";
      const first = await signIn(provider, person, { next });
      assert.equal(first.location, next);
      const email = person.email.toLowerCase();
      assert.deepEqual(first.user, { id: first.user.id, email, name, emailVerified: true, ...avatar });

      const second = await signIn(provider, newPerson({ sub: person.sub, name: "Renamed" }));
      assert.deepEqual(outcome(second), ["/", first.user]);
    });

    test("whoever squats on the address loses the account, and its owner gains what was shared with it", async () => {
      const squatter = await signUp(server);
      const { code } = (await squatter.post("/api/auth/desktop-code")).json;
      const sharer = await server.person();
      const designId = await newDesign(sharer);
      await sharer.call("Sharing.inviteMember", { designId, email: squatter.email, role: "viewer" });
      const listed = async (client) => (await client.call("Library.listDesigns")).designs.map(({ id }) => id);
      assert.deepEqual(await listed(squatter), []);

      const { user, browser } = await signIn(provider, newPerson({ email: squatter.email, picture }));
      assert.deepEqual([user.id, user.emailVerified, user.avatarUrl], [squatter.id, true, avatar.avatarUrl]);
      assert.deepEqual(await listed(browser), [designId]);
      assert.equal(await whoIs(squatter), undefined);
      assert.equal(await logIn(squatter.email), "401 INVALID_CREDENTIALS");
      assert.equal(verdict(await squatter.post("/api/auth/desktop-exchange", { code })), "401 UNAUTHENTICATED");
    });

    test("a verified account keeps what it has, and is linked to one subject only", async () => {
      const owner = await signUp(server);
      await server.sql("UPDATE users SET email_verified_at = now(), avatar_url = '/own' WHERE id = $1", owner.id);

      const { user } = await signIn(provider, newPerson({ email: owner.email, name: "Other", picture }));
      assert.deepEqual([user.name, user.avatarUrl], ["Ada Lovelace", "/own"]);
      assert.deepEqual(await whoIs(owner), user);
      assert.equal(await logIn(owner.email), "200");
      assert.deepEqual(outcome(await signIn(provider, newPerson({ email: owner.email }))), refusal(provider));
    });
  });
}

test("a take-over that fails part-way is undone, so that the next one still evicts the squatter", async () => {
  await server.sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RAISE EXCEPTION ''no''; END'");
  for (const [event, table] of [
    ["DELETE", "sessions"],
    ["UPDATE", "users"],
  ]) {
    const squatter = await signUp(server);
    const person = newPerson({ email: squatter.email });
    await server.sql(`CREATE TRIGGER refuse BEFORE ${event} ON ${table} EXECUTE FUNCTION refuse()`);
    assert.deepEqual(outcome(await signIn("oidc", person)), refusal("oidc"));
    await server.sql(`DROP TRIGGER refuse ON ${table}`);
    assert.equal((await whoIs(squatter)).emailVerified, false);

    assert.equal((await signIn("oidc", person)).user.id, squatter.id);
    assert.equal(await whoIs(squatter), undefined);
  }
});

test("an address that the provider has not verified neither takes over nor makes an account", async () => {
  const owner = await signUp(server);
  for (const provider of ["google", "oidc"]) {
    for (const claims of [
      { email: owner.email, email_verified: false },
      { email: owner.email, email_verified: "true" },
      { email: undefined, preferred_username: owner.email },
      { email_verified: undefined },
      { email: "not an address" },
    ]) {
      assert.deepEqual(outcome(await signIn(provider, newPerson(claims))), refusal(provider), JSON.stringify(claims));
    }
  }
  assert.equal((await whoIs(owner)).emailVerified, false);
});

test("a linked OpenID Connect account needs only a user name from then on", async () => {
  const person = newPerson();
  const { user } = await signIn("oidc", person);
  assert.deepEqual((await signIn("oidc", { sub: person.sub, preferred_username: "ada" })).user, user);
  assert.deepEqual(outcome(await signIn("oidc", { sub: person.sub })), refusal("oidc"));
});

test("a missing or unstorable name is made good", async () => {
  for (const [provider, claims, name] of [
    ["google", { email: "Grace@example.com", name: undefined }, "grace"],
    ["oidc", { email: "Edsger@example.com", name: undefined }, "Edsger@example.com"],
    ["oidc", { name: "A\0da" }, "A\ufffdda"],
    // It goes into the lines of mails: no line of its own there.
    ["google", { name: "Eve\r\nBcc: x@evil.example\r\n" }, "Eve  Bcc: x@evil.example"],
    ["oidc", { name: "A\u0007B\u0085C" }, "A B C"],
  ]) {
    assert.equal((await signIn(provider, newPerson(claims))).user.name, name);
  }
});
