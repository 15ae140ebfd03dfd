import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { commentBy, saveComments, skipEmailDelay } from "./support/comments.js";
import { edit, newDesign, newMember, noAccess, shareThroughTeam } from "./support/designs.js";
import { mailCatcher } from "./support/mail.js";
import { openTab } from "./support/realtime.js";
import { startServer } from "./support/server.js";
import { eventually, sanitized } from "./support/wait.js";

const inbox = await mailCatcher();
const server = await startServer(inbox.env);

/** Ada's design, which Grace may edit. */
async function sharedDesign() {
  const ada = await server.person();
  const designId = await newDesign(ada);
  const grace = await newMember(server, designId, "editor");
  return { ada, grace, designId, save: (person, comments) => saveComments(server, person, designId, comments) };
}

const bellOf = async (person) =>
  (await person.call("Notifications.list")).notifications.map(({ kind, body }) => `${kind}: ${body}`);

/** For each of the person's notifications, oldest first, the minutes until it is e-mailed. */
async function delaysOf(person) {
  const rows = await server.sql("SELECT * FROM notifications WHERE user_id = $1 ORDER BY created_at", person.id);
  return rows.map((row) => row.email_due_at && Math.round((row.email_due_at - row.created_at) / 60_000));
}

test("a mention becomes one bell item, one push and one mail, however often it is saved", async () => {
  const { ada, grace, designId, save } = await sharedDesign();
  const tab = await openTab(grace);
  const comments = [commentBy(ada, " Look, @grace! <b> ", { id: "a&b=c #d" })];
  await save(ada, comments);
  await tab.event("changed");
  await save(ada, comments);
  assert.ok(!(await tab.drain()).some(({ service }) => service === "Notifications"));

  const { notifications, unread } = await grace.call("Notifications.list");
  const [{ id, createdAt }] = notifications;
  const about = { designId, designTitle: "Plan", actorName: ada.name, threadId: "a&b=c #d", body: "Look, @grace! <b>" };
  assert.deepEqual([notifications, unread], [[{ id, createdAt, kind: "mention", read: false, ...about }], 1]);
  assert.match(createdAt, /:\d\d:\d\dZ$/);
  assert.deepEqual(await delaysOf(grace), [1]);

  await skipEmailDelay(server, ada, designId);
  const mail = await inbox.next(grace.email);
  assert.equal(mail.subject, "Ada Lovelace mentioned you on “Plan”");
  assert.match(mail.text, /^Hi Grace,\n\n“Look, @grace! <b>”[^]*Open the comment/);
  assert.equal(mail.link, `${server.url}/design/${designId}?comment=a%26b%3Dc+%23d`);

  await server.sql("UPDATE notifications SET emailed_at = emailed_at - interval '3 minutes' WHERE id = $1", id);
  await save(ada, [...comments, commentBy(ada, "@Grace Hopper again")]);
  assert.deepEqual(await delaysOf(grace), [null, 7]);
  assert.equal(inbox.to(grace.email).length, 1);
});

test("the owner hears of new threads, and authors of replies to theirs", async () => {
  const { ada, grace, designId, save } = await sharedDesign();
  const [alan, stranger] = [await server.person(), await server.person({ name: "Eve" })];
  // An editor through a team, which a mailed invitation lets him join before he verifies his address.
  await shareThroughTeam(server, designId, alan, "editor");
  await server.sql("UPDATE users SET name = '', email_verified_at = NULL WHERE id = $1", alan.id);
  const thread = commentBy({ email: grace.email.toUpperCase() }, `@Eve ${"é".repeat(196)}`, { replies: [] });
  const reply = (person, text) => (thread.replies.push(commentBy(person, text)), save(person, [thread]));
  await save(grace, [thread]);
  await reply(alan, "first");
  await reply(ada, "second, @Grace");
  await reply(grace, "third, says @Grace");

  assert.deepEqual(await bellOf(ada), ["reply: third, says @Grace", `comment: @Eve ${"é".repeat(195)}…`]);
  assert.deepEqual(await bellOf(grace), ["mention: second, @Grace", "reply: first"]);
  assert.deepEqual(await bellOf(alan), ["reply: third, says @Grace", "reply: second, @Grace"]);
  assert.deepEqual(await bellOf(stranger), []);
  assert.deepEqual(await delaysOf(ada), [null, 1]);
  assert.deepEqual(await delaysOf(alan), [null, null]);
  assert.equal((await grace.call("Notifications.list")).notifications[1].actorName, alan.email);
});

test("comments that are old, another's or malformed are passed over", async () => {
  const { ada, grace, save } = await sharedDesign();
  for (const unreadable of [null, "text", {}, [5], [commentBy(grace, "typed wrongly", { replies: 1 })]]) {
    await save(grace, unreadable);
  }
  const others = commentBy(ada, "@Grace, from Ada");
  await save(grace, [
    others,
    commentBy(grace, "old", { createdAt: new Date(Date.now() - 601_000).toISOString() }),
    commentBy(grace, "undated", { createdAt: "today" }),
    commentBy(grace, "no id", { id: "" }),
    commentBy(grace, "vast id", { id: randomBytes(4096).toString("hex") }),
    null,
    commentBy({}, "sound"),
  ]);
  await save(ada, [others]);
  assert.deepEqual([await bellOf(ada), await bellOf(grace)], [["comment: sound"], ["mention: @Grace, from Ada"]]);
});

test("a flood of empty threads costs little memory", async () => {
  const own = await startServer();
  const ada = await own.person();
  const designId = await newDesign(ada);
  const before = own.memory().peak;
  await saveComments(own, ada, designId, Array(1_100_000).fill({}));
  assert.ok(sanitized || own.memory().peak - before < 250, `grew to ${own.memory().peak} MiB`);
});

test("a failing event is undone, waits without blocking others, and is dropped at the fifth failure", async () => {
  const { ada, grace, designId, save } = await sharedDesign();
  await server.sql("ALTER TABLE notifications ADD CHECK (body <> 'poison')");
  const sound = commentBy(grace, "sound");
  await save(grace, [sound, commentBy(grace, "poison")]);
  assert.deepEqual(await bellOf(ada), []);
  await save(grace, [sound]);
  assert.deepEqual(await bellOf(ada), ["comment: sound"]);

  const attempts = () => server.sql("SELECT attempts FROM notification_events WHERE design_id = $1", designId);
  for (let failures = 1; failures < 5; failures++) {
    assert.deepEqual(await attempts(), [{ attempts: failures }]);
    await server.sql("UPDATE notification_events SET next_attempt_at = now()");
    await save(grace, []);
  }
  await eventually(async () => (await attempts()).length === 0);
});

test("an event that is held up does not hold up edits", async () => {
  const { ada, grace, designId } = await sharedDesign();
  const blocker = await server.pool.connect();
  try {
    await blocker.query("BEGIN; LOCK design_comments_seen");
    await edit(grace, designId, { t: "doc", set: { comments: [commentBy(grace, "slow")] } });
    const stuck = "SELECT FROM pg_locks WHERE relation = 'design_comments_seen'::regclass AND NOT granted";
    await eventually(async () => (await server.sql(stuck)).length > 0);
    assert.equal(await edit(ada, designId, { t: "doc", set: { title: "Moving on" } }), 2);
  } finally {
    await blocker.query("ROLLBACK");
    blocker.release();
  }
  await eventually(async () => (await bellOf(ada)).length === 1);
});

test("all that waits goes into one digest, and a person keeps their newest 200", async () => {
  const { ada, grace, designId, save } = await sharedDesign();
  await ada.call("Notifications.setSettings", { designId, designCommentEmail: "all" });
  const comments = Array.from({ length: 203 }, (_, index) => commentBy(grace, `n${index}`));
  await save(grace, comments.slice(0, 2));
  await save(grace, comments);
  assert.deepEqual(await delaysOf(ada), Array(200).fill(10));
  const bell = await bellOf(ada);
  assert.deepEqual([bell.length, bell[0], bell[49]], [50, "comment: n202", "comment: n153"]);

  await skipEmailDelay(server, ada, designId);
  const mail = await inbox.next(ada.email);
  assert.equal(mail.subject, "200 new comments on “Plan”");
  const quoted = [3, 4, 5, 6, 7].map((index) => `Grace Hopper: “n${index}”`);
  assert.deepEqual(mail.text.split("\n\n").slice(1, 7), [...quoted, "And 195 more."]);
  assert.match(mail.text, new RegExp(`Open the design:\n\\S+comment=${comments[202].id}\n`));
});

test("reading, opting out or losing access cancels the mail", async () => {
  const changes = [
    ({ grace }) => grace.call("Notifications.markRead", { all: true }),
    ({ grace }) => grace.call("Notifications.setSettings", { commentEmail: "none" }),
    async ({ ada, grace, designId }) => {
      await ada.call("Sharing.removeMember", { designId, userId: grace.id });
      assert.deepEqual(await grace.call("Notifications.list"), { notifications: [], unread: 0 });
    },
  ];
  for (const change of changes) {
    const design = await sharedDesign();
    const { ada, grace, designId, save } = design;
    await save(ada, [commentBy(ada, "@Grace")]);
    assert.deepEqual(await delaysOf(grace), [1]);
    await change(design);
    await skipEmailDelay(server, ada, designId);
    assert.deepEqual(await server.sql("SELECT FROM notification_outbox WHERE user_id = $1", grace.id), []);
  }
});

test("a person marks only their own notifications read", async () => {
  const { ada, grace, save } = await sharedDesign();
  await save(grace, [commentBy(grace, "one"), commentBy(grace, "two")]);
  const [{ id }] = (await ada.call("Notifications.list")).notifications;
  const tab = await openTab(ada);
  const unread = async () => (await ada.call("Notifications.list")).unread;
  await grace.call("Notifications.markRead", { ids: [id], all: true });
  await ada.call("Notifications.markRead", {});
  assert.deepEqual([await unread(), await tab.drain()], [2, []]);
  await ada.call("Notifications.markRead", { ids: ["not an id", id] });
  await tab.event("changed");
  assert.equal(await unread(), 1);
});

test("settings are kept for the account and for designs that the person can see", async () => {
  const { grace, designId } = await sharedDesign();
  const get = (id = designId) => grace.call("Notifications.getSettings", { designId: id });
  const set = async (payload) => (await grace.rpc("Notifications.setSettings", { designId, ...payload })).error;
  assert.deepEqual(await get("any text"), { commentEmail: "mentions", designCommentEmail: "", designs: [] });

  await set({ designCommentEmail: "none" });
  const invalid = { code: "INVALID_ARGUMENT", message: "Choose one of the options." };
  assert.deepEqual(await set({ commentEmail: "" }), invalid);
  assert.deepEqual(await set({ commentEmail: "all", designCommentEmail: "some" }), invalid);
  assert.deepEqual(
    await set({ designId: await newDesign(await server.person()), designCommentEmail: "all" }),
    noAccess,
  );
  const designs = [{ designId, title: "Plan", commentEmail: "none" }];
  assert.deepEqual(await get(), { commentEmail: "all", designCommentEmail: "none", designs });
  await set({ designCommentEmail: "" });
  assert.deepEqual(await get(), { commentEmail: "all", designCommentEmail: "", designs: [] });
});

test("those who can comment may list the people to mention", async () => {
  const { ada, grace, designId } = await sharedDesign();
  const viewer = await newMember(server, designId, "viewer");
  const { people } = await grace.call("Document.listPeople", { designId });
  assert.deepEqual(new Set(people), new Set([ada, grace, viewer].map(({ id, name }) => ({ userId: id, name }))));
  assert.equal((await viewer.refusal("Document.listPeople", { designId })).code, "NOT_PERMITTED");
  assert.deepEqual(await (await server.person()).refusal("Document.listPeople", { designId }), noAccess);
});
