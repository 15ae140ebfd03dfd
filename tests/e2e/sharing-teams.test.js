import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";
import { newDesign, noAccess } from "./support/designs.js";
import { mailCatcher } from "./support/mail.js";
import { openTab } from "./support/realtime.js";
import { startServer, unique } from "./support/server.js";

const inbox = await mailCatcher();
const server = await startServer(inbox.env);

const newTeam = async (owner, name = "Studio") => (await owner.call("Teams.create", { name })).team;

async function join(owner, teamId, role, name = "Grace Hopper") {
  const person = await server.person({ name });
  await owner.call("Teams.invite", { teamId, email: person.email, role });
  return person;
}

test("a team takes a trimmed name and a readable slug", async () => {
  const owner = await server.person();
  assert.deepEqual(await owner.call("Teams.listMine"), { teams: [] });
  const slugs = {
    "b.c  _Déjà-- Vu ٣!-": "bc-déjà-vu-٣",
    "?-_!": "team",
    [`a${"é".repeat(79)}`]: `a${"é".repeat(19)}`,
    [`${"c".repeat(39)} d`]: `${"c".repeat(39)}-`,
  };
  for (const [name, base] of Object.entries(slugs)) {
    const team = await newTeam(owner, ` ${name}\n`);
    assert.deepEqual([team.name, team.ownerId, team.yourRole], [name, owner.id, "owner"]);
    assert.match(team.slug, new RegExp(`^${base}-[0-9a-f]{8}$`));
  }
  const initials = (await owner.call("Teams.listMine")).teams.map(({ name }) => name[0]).join("");
  assert.equal(initials.replace("?", ""), "abc");

  for (const name of [" ", "é".repeat(81)]) {
    assert.equal((await owner.refusal("Teams.create", { name })).message, "Team name must be 1–80 characters.");
  }
  const unverified = await server.person({ verified: false });
  assert.equal((await unverified.refusal("Teams.create", { name: "Studio" })).code, "NOT_PERMITTED");
});

test("an invitation works once, for its address, until it is renewed or expires", async () => {
  const owner = await server.person();
  const { id: teamId } = await newTeam(owner);
  const email = `${unique()}@example.com`;
  const invite = async (role) => {
    await owner.call("Teams.invite", { teamId, email: ` ${email.toUpperCase()}`, role });
    const mail = await inbox.next(email);
    assert.equal(mail.subject, "Ada Lovelace invited you to “Studio”");
    return new URL(mail.link).searchParams.get("teamInvite");
  };
  const accept = (person, token) => person.call("Teams.acceptInvite", { token });

  const replaced = await invite("member");
  await server.sql("UPDATE team_invites SET expires_at = now() - interval '1 second' WHERE team_id = $1", teamId);
  assert.equal((await accept(owner, replaced)).code, "EXPIRED");

  const token = await invite("admin");
  const [row] = await server.sql("SELECT * FROM team_invites WHERE team_id = $1", teamId);
  assert.equal(row.token, createHash("sha256").update(token).digest("hex"));
  assert.equal(Math.round((row.expires_at - Date.now()) / 3_600_000), 7 * 24);

  const guest = await server.person({ email, verified: false });
  const tab = await openTab(guest);
  for (const useless of [replaced, row.token, "\0"]) assert.equal((await accept(guest, useless)).code, "NOT_FOUND");
  assert.deepEqual(await accept(owner, token), {
    type: "ERROR",
    code: "WRONG_ACCOUNT",
    message: `Sign in as ${email} to accept this invite.`,
  });
  const outcomes = await Promise.all([accept(guest, token), accept(guest, token)]);
  assert.deepEqual(outcomes.map(({ code, team }) => code ?? team.yourRole).sort(), ["NOT_FOUND", "admin"]);
  await tab.event("libraryChanged");
  // The token came through the address's mailbox, which proves the address.
  assert.equal((await guest.call("Teams.invite", { teamId, email, role: "member" })).code, "INVALID_EMAIL");
});

test("someone with an account is added at once, even when they have had enough mail", async () => {
  const owner = await server.person();
  const { id: teamId } = await newTeam(owner);
  const invite = (email, role = "member") => owner.call("Teams.invite", { teamId, email, role });
  const email = `${unique()}@example.com`;
  await invite(email, "admin");
  const token = new URL((await inbox.next(email)).link).searchParams.get("teamInvite");

  const grace = await server.person({ email, name: "Grace Hopper" });
  const tab = await openTab(grace);
  await invite(email);
  await tab.event("libraryChanged");
  const mail = await inbox.next(email);
  assert.equal(mail.subject, "Ada Lovelace added you to “Studio”");
  assert.match(mail.text, /^Hi Grace,\n\nAda Lovelace \(\S+\) added you to the team as member\./);
  assert.equal((await grace.call("Teams.acceptInvite", { token })).code, "NOT_FOUND");

  assert.equal((await invite(email.toUpperCase())).code, "ALREADY_MEMBER");
  assert.equal((await invite(owner.email.toUpperCase())).message, "You’re already on this team.");
  assert.equal((await invite("nobody")).message, "Enter a valid email address.");

  for (let round = 0; round < 2; round++) {
    await owner.call("Teams.removeMember", { teamId, userId: grace.id.toUpperCase() });
    await tab.event("libraryChanged");
    await invite(email);
    await tab.event("libraryChanged");
  }
  const admin = await join(owner, teamId, "admin");
  await inbox.next(email);
  await inbox.next(admin.email);
  assert.equal(inbox.to(email).length, 3);
  const { team } = await grace.call("Teams.get", { teamId });
  assert.equal(team.canManage, false);
  assert.deepEqual(
    team.members.map(({ userId, role }) => `${userId} ${role}`),
    [`${owner.id} owner`, `${admin.id} admin`, `${grace.id} member`],
  );
});

test("an account whose address nobody has proven is invited by mail, not added, and proves it by accepting", async () => {
  const owner = await server.person();
  const { id: teamId } = await newTeam(owner);
  const unproven = await server.person({ name: "Grace Hopper", verified: false });
  const designId = await newDesign(owner);
  await owner.call("Sharing.inviteMember", { designId, email: unproven.email, role: "viewer" });
  // Whoever reads the mail may not be the one who named the account.
  assert.match((await inbox.next(unproven.email)).text, /^Hi,\n/);
  const invite = () => owner.call("Teams.invite", { teamId, email: unproven.email, role: "member" });
  const tokens = [];
  for (let round = 0; round < 2; round++) {
    assert.deepEqual(
      (await invite()).team.members.map(({ userId }) => userId),
      [owner.id],
    );
    const mail = await inbox.next(unproven.email);
    assert.equal(mail.subject, "Ada Lovelace invited you to “Studio”");
    assert.match(mail.text, /^Hi,\n/);
    assert.match(
      mail.text,
      /Your account must verify this email address first: accepting the invitation while signed in/,
    );
    tokens.push(new URL(mail.link).searchParams.get("teamInvite"));
  }
  // The share and the two invitations leave the account its verification mail.
  assert.deepEqual((await unproven.post("/api/auth/verify/request")).json, { ok: true });
  assert.equal((await inbox.next(unproven.email)).subject, "Verify your Orvane email");
  assert.deepEqual(await unproven.call("Teams.listMine"), { teams: [] });
  assert.deepEqual(await unproven.refusal("Teams.get", { teamId }), noAccess);

  assert.equal((await unproven.call("Teams.acceptInvite", { token: tokens[0] })).code, "NOT_FOUND");
  assert.deepEqual(await unproven.refusal("Sharing.getSharing", { designId }), noAccess);
  assert.equal((await unproven.call("Teams.acceptInvite", { token: tokens[1] })).team.yourRole, "member");
  assert.equal((await invite()).code, "ALREADY_MEMBER");
  assert.equal((await unproven.call("Sharing.getSharing", { designId })).yourRole, "viewer");
});

test("what each role may do", async () => {
  const adminsOnly = "Only team owners and admins can do that.";
  const aboutTeam = ["get", "listDesigns", "leave"];
  const aboutMember = ["updateMember", "removeMember"];
  // The caller, the method, whom it is about, and the refusal if there is one.
  const cases = [
    ...[...aboutTeam, ...aboutMember, "invite"].map((method) => ["outsider", method, "member", noAccess.message]),
    ...aboutTeam.map((method) => ["member", method, "member"]),
    ...[...aboutMember, "invite"].map((method) => ["member", method, "member", adminsOnly]),
    ...aboutMember.flatMap((method) => [
      ["admin", method, "member"],
      ["admin", method, "outsider", noAccess.message],
      ["owner", method, "admin"],
    ]),
    ["admin", "invite", "outsider"],
    ["admin", "leave", "admin"],
    ["admin", "updateMember", "admin"],
    ["admin", "updateMember", "otherAdmin", "Admins can’t change other admins."],
    ["admin", "updateMember", "owner", "The team owner’s role can’t be changed."],
    ["admin", "removeMember", "admin", "Admins can’t remove other admins."],
    ["admin", "removeMember", "otherAdmin", "Admins can’t remove other admins."],
    ["owner", "removeMember", "owner", "The team owner can’t be removed."],
    ["owner", "leave", "owner", "Transfer ownership or delete the team before leaving as owner."],
  ];
  const roles = { owner: "owner", admin: "admin", otherAdmin: "admin", member: "member", outsider: undefined };
  const people = {};
  for (const who of Object.keys(roles)) people[who] = await server.person();

  for (const [caller, method, target, refusal] of cases) {
    const { id: teamId } = await newTeam(people.owner);
    for (const who of ["admin", "otherAdmin", "member"]) {
      await people.owner.call("Teams.invite", { teamId, email: people[who].email, role: roles[who] });
    }
    const { id, email } = people[target];
    const [userId, role] = [id.toUpperCase(), roles[target] === "admin" ? "member" : "admin"];
    const payload = { invite: { email, role }, updateMember: { userId, role }, removeMember: { userId } }[method];
    const reply = await people[caller].rpc(`Teams.${method}`, { teamId, ...payload });

    const { members } = (await people.owner.call("Teams.get", { teamId })).team;
    const unchanged = refusal || method === "get" || method === "listDesigns";
    assert.deepEqual(
      [reply.error?.message, members.find((member) => member.userId === id)?.role],
      [refusal, unchanged ? roles[target] : payload?.role],
      `${caller} ${method} ${target}`,
    );
  }

  const { id: teamId } = await newTeam(people.owner);
  for (const method of ["Teams.invite", "Teams.updateMember"]) {
    assert.equal((await people.owner.refusal(method, { teamId, role: "owner" })).code, "INVALID_ARGUMENT");
  }
});

test("a team's designs are listed for its members, newest first and without the trash", async () => {
  const owner = await server.person();
  const { id: teamId } = await newTeam(owner);
  const member = await join(owner, teamId, "member");
  const share = async (person, title) => {
    const designId = await newDesign(person, { title });
    await person.call("Sharing.shareWithTeam", { designId, teamId, role: "viewer" });
    return designId;
  };
  await share(owner, "Theirs");
  await share(member, "Mine");
  await owner.call("Library.removeDesign", { id: await share(owner, "Trashed") });
  await newDesign(owner, { title: "Private" });

  const { designs } = await member.call("Teams.listDesigns", { teamId });
  assert.deepEqual(
    designs.map(({ title, access, sharedBy, openedAt }) => [title, access, sharedBy, openedAt]),
    [
      ["Mine", "owner", "Grace Hopper", null],
      ["Theirs", "viewer", "Ada Lovelace", null],
    ],
  );
});
