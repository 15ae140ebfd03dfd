import assert from "node:assert/strict";
import { test } from "node:test";
import { addObject, batchOf, newDesign, newMember, noAccess } from "./support/designs.js";
import { mailCatcher } from "./support/mail.js";
import { openTab } from "./support/realtime.js";
import { startServer, unique } from "./support/server.js";

const inbox = await mailCatcher();
const server = await startServer(inbox.env);

/** A new design, and `share` to call a Sharing method on it as its owner, with its id in upper case. */
async function ownedDesign(options) {
  const owner = await server.person(options);
  const designId = await newDesign(owner);
  const share = (method, payload) => owner.call(`Sharing.${method}`, { designId: designId.toUpperCase(), ...payload });
  const roleOf = async (person) => (await person.rpc("Sharing.getSharing", { designId })).result?.yourRole;
  return { owner, designId, share, roleOf };
}

test("an invited person gets the role, and a mail for each invitation that changes something", async () => {
  const { owner, designId, share, roleOf } = await ownedDesign();
  const grace = await server.person({ name: "Grace Hopper" });
  const invite = (role, email = grace.email.toUpperCase()) => share("inviteMember", { email, role });

  assert.deepEqual((await invite("viewer")).sharing, {
    designId,
    owner: { userId: owner.id, name: owner.name, email: owner.email },
    members: [{ userId: grace.id, name: grace.name, email: grace.email, role: "viewer", emailVerified: true }],
    teams: [],
    linkRole: "none",
    linkUrl: null,
    yourRole: "owner",
    canManage: true,
  });
  const mail = await inbox.next(grace.email);
  assert.equal(mail.subject, "Ada Lovelace shared “Plan” with you");
  assert.equal(mail.link, `${server.url}/design/${designId}`);
  assert.match(mail.text, /^Hi Grace,[^]*invited you to view this design[^]*Can view · shared by Ada Lovelace/);
  assert.match(mail.text, /under Shared with you/);
  assert.equal(await roleOf(grace), "viewer");

  await invite("viewer");
  await invite("editor");
  assert.equal((await inbox.next(grace.email)).subject, "You can now edit “Plan”");
  assert.equal(await roleOf(grace), "editor");
  await share("updateMember", { userId: grace.id, role: "viewer" });
  assert.equal(await roleOf(grace), "viewer");
  assert.deepEqual((await share("removeMember", { userId: grace.id })).members, []);
  assert.equal(await roleOf(grace), undefined);
  assert.equal(inbox.to(grace.email).length, 2);

  assert.equal((await invite("viewer", "nobody")).code, "INVALID_EMAIL");
  assert.equal((await invite("viewer", "nobody@example.com")).code, "USER_NOT_FOUND");
  assert.equal((await invite("viewer", owner.email)).message, "You already own this design.");
});

test("a share with an address nobody has proven waits, without a new share, for the proof", async () => {
  const { owner, designId, share, roleOf } = await ownedDesign();
  // The link reaches the address's owner, who may open it signed out, or signed in as an account of their own; or a
  // mail scanner opens it. Neither proves the address for the account that signed up with it.
  const verifyByLink = async (person) => {
    assert.deepEqual((await person.post("/api/auth/verify/request")).json, { ok: true });
    const link = (await inbox.next(person.email)).link.slice(server.url.length);
    for (const stranger of [server.visitor(), await server.person()]) {
      const { status, headers } = await stranger.get(link);
      const signIn = new URL(headers.location, server.url);
      assert.deepEqual([status, signIn.pathname, signIn.searchParams.get("next")], [303, "/login", link]);
      assert.deepEqual(await reach(person), { ...none, edited: false, joined: false, mentionable: false });
    }
    assert.equal((await person.get(link)).headers.location, "/?verified=1");
  };
  const resetPassword = async (person) => {
    await server.visitor().post("/api/auth/password/forgot", { email: person.email });
    const token = new URL((await inbox.next(person.email)).link).searchParams.get("token");
    const { json } = await person.post("/api/auth/password/reset", { token, password: "a brand new password" });
    assert.equal(json.signedIn, true);
  };
  // What the person reaches of the design, and whether its owner can mention them in a comment.
  const reach = async (person) => {
    const { designs } = await person.call("Library.listDesigns");
    const { people } = await owner.call("Document.listPeople", { designId });
    return {
      role: await roleOf(person),
      listed: designs.find(({ id }) => id === designId)?.access,
      opened: (await person.call("Library.openDesign", { id: designId })).type,
      loaded: (await person.call("Document.load", { designId })).access,
      edited: (await person.rpc("Document.applyOps", batchOf(designId, addObject(unique())))).ok,
      joined: (await person.rpc("Realtime.join", { designId })).ok,
      mentionable: people.some(({ userId }) => userId === person.id),
    };
  };
  const none = { role: undefined, listed: undefined, opened: "ERROR", loaded: undefined };
  const all = { role: "editor", listed: "editor", opened: "RESULT", loaded: "editor" };
  const proofs = { "the verification link": verifyByLink, "a password reset": resetPassword };

  for (const [proof, prove] of Object.entries(proofs)) {
    const person = await server.person({ name: "Grace Hopper", verified: false });
    const { sharing } = await share("inviteMember", { email: person.email, role: "editor" });
    const member = { userId: person.id, name: person.name, email: person.email, role: "editor" };
    assert.deepEqual(sharing.members.at(-1), { ...member, emailVerified: false }, proof);
    const mail = await inbox.next(person.email);
    assert.equal(mail.subject, "Ada Lovelace shared “Plan” with you");
    assert.match(mail.text, /Verify your email address first: the design opens once you do\./);
    assert.doesNotMatch(mail.text, /Shared with you/);
    assert.deepEqual(await reach(person), { ...none, edited: false, joined: false, mentionable: false }, proof);

    await prove(person);
    assert.deepEqual(await reach(person), { ...all, edited: true, joined: true, mentionable: true }, proof);
    assert.deepEqual((await share("getSharing")).members.at(-1), { ...member, emailVerified: true }, proof);
  }
});

test("a team's role reaches its members for as long as they belong and the share lasts", async () => {
  const { owner, designId, share, roleOf } = await ownedDesign();
  const [stays, leaves] = [await server.person(), await server.person()];
  const teamId = (await owner.call("Teams.create", { name: "Studio" })).team.id;
  for (const { email } of [stays, leaves]) await owner.call("Teams.invite", { teamId, email, role: "member" });
  const tab = await openTab(stays);

  for (const role of ["viewer", "editor"]) {
    assert.deepEqual((await share("shareWithTeam", { teamId, role })).teams, [{ teamId, name: "Studio", role }]);
    await tab.event("libraryChanged");
    assert.equal(await roleOf(leaves), role);
  }
  await leaves.call("Teams.leave", { teamId });
  assert.deepEqual([await roleOf(stays), await roleOf(leaves)], ["editor", undefined]);
  await share("removeTeamShare", { teamId });
  assert.equal(await roleOf(stays), undefined);

  for (const foreign of [(await stays.call("Teams.create", { name: "Other" })).team.id, "no team"]) {
    const { message } = await owner.refusal("Sharing.shareWithTeam", { designId, teamId: foreign, role: "viewer" });
    assert.equal(message, "Join that team before sharing a design with it.");
  }
});

test("the link keeps its address while its role changes", async () => {
  const { share, roleOf } = await ownedDesign();
  const guest = await server.person();
  const { linkUrl } = await share("setLinkAccess", { role: "editor" });
  assert.match(linkUrl, new RegExp(`^${server.url}/d/[\\w-]{22}$`));
  assert.equal(await roleOf(guest), undefined);
  await guest.get(new URL(linkUrl).pathname);
  assert.equal(await roleOf(guest), "editor");
  assert.deepEqual([(await share("setLinkAccess", { role: "none" })).linkUrl, await roleOf(guest)], [null, undefined]);
  assert.equal((await share("setLinkAccess", { role: "viewer" })).linkUrl, linkUrl);
  assert.equal(await roleOf(guest), "viewer");
});

test("removing a member or turning the link off ends exactly their places in the room", async () => {
  const { owner, designId, share } = await ownedDesign();
  const [removed, kept] = [await newMember(server, designId, "editor"), await newMember(server, designId, "viewer")];
  const guest = await server.person();
  await guest.get(new URL((await share("setLinkAccess", { role: "editor" })).linkUrl).pathname);
  const tabs = {};
  for (const [who, person] of Object.entries({ owner, removed, removedAgain: removed, kept, guest })) {
    tabs[who] = await (await openTab(person)).join(designId);
  }
  tabs.elsewhere = await (await openTab(removed)).join(await newDesign(removed));
  const thrownOut = async () => {
    const names = [];
    for (const [who, tab] of Object.entries(tabs))
      if ((await tab.drain()).some(({ t }) => t === "left")) names.push(who);
    return names;
  };

  await share("setLinkAccess", { role: "viewer" });
  assert.deepEqual(await thrownOut(), []);
  await share("removeMember", { userId: removed.id.toUpperCase() });
  assert.deepEqual(await thrownOut(), ["removed", "removedAgain"]);
  await share("setLinkAccess", { role: "none" });
  assert.deepEqual(await thrownOut(), ["guest"]);
});

test("only the owner changes sharing, and only a verified one widens it", async () => {
  const { owner, designId } = await ownedDesign({ verified: false });
  const [editor, stranger] = [await newMember(server, designId, "editor"), await server.person()];
  const [userId, teamId, role] = [editor.id, editor.id, "viewer"];
  const cases = [
    ["inviteMember", { email: stranger.email, role }, "widens"],
    ["setLinkAccess", { role }, "widens"],
    ["shareWithTeam", { teamId, role }, "widens"],
    ["setLinkAccess", { role: "none" }],
    ["removeTeamShare", { teamId }],
    ["updateMember", { userId, role }],
    ["removeMember", { userId }],
  ];
  assert.equal((await editor.call("Sharing.getSharing", { designId })).canManage, false);
  for (const [method, payload, widens] of cases) {
    const errorFor = async (person, more) =>
      (await person.rpc(`Sharing.${method}`, { designId, ...payload, ...more })).error;
    assert.deepEqual(await errorFor(stranger), noAccess, method);
    assert.equal((await errorFor(editor)).message, "Only the owner can change sharing.", method);
    if (payload.role) assert.equal((await errorFor(owner, { role: "owner" })).code, "INVALID_ARGUMENT", method);
    if (payload.userId) assert.equal((await errorFor(owner, { userId: "" })).message, "Unknown person.", method);
    assert.match((await errorFor(owner))?.message ?? "done", widens ? /^Verify your email/ : /^done$/, method);
  }
});
