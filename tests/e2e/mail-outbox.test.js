import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { afterAttempt, mailCatcher, queueMail, smtpError } from "./support/mail.js";
import { newStorage, startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

// The outbox is looked at every five seconds, so the tests wait side by side.
describe("the outbox", { concurrency: true }, () => {
  test("a reply decides between sent, retried later and given up", async () => {
    const inbox = await mailCatcher({
      onRecipient(address) {
        if (/^\d/.test(address)) throw smtpError(parseInt(address), "not today");
      },
      onMail({ recipient }) {
        if (recipient === "late@example.com") throw smtpError(451, "try later");
      },
    });
    const server = await startServer(inbox.env);
    await server.sql("INSERT INTO email_suppressions(address, reason) VALUES ('gone@example.com', 'bounce')");
    const cases = [
      { to: "fine", status: "sent", error: "", body: "" },
      { to: "Gone", status: "suppressed", error: "", body: "" },
      { to: "late", status: "pending", error: "451 try later", minutes: 1 },
      { to: "552", status: "pending", minutes: 1 },
      ...[1, 5, 30, 120, 360].map((minutes, attempts) => ({ to: "450", attempts, status: "pending", minutes })),
      { to: "450", attempts: 5, status: "failed" },
      ...["550", "551", "553"].map((to) => ({ to, status: "failed" })),
    ];
    await Promise.all(
      cases.map(async ({ to, attempts = 0, status, error = `${to} not today`, body = "Text", minutes }) => {
        const row = await afterAttempt(await queueMail(server, `${to}@example.com`, { attempts }), attempts);
        assert.deepEqual([row.status, row.last_error, row.body_text, row.locked_until], [status, error, body, null]);
        if (minutes) assert.equal(Math.ceil((row.next_attempt_at - Date.now() - 1000) / 60_000), minutes);
      }),
    );
    assert.deepEqual(
      inbox.mails.map((mail) => mail.recipient),
      ["fine@example.com"],
    );

    await server.sql("UPDATE notification_outbox SET next_attempt_at = now(), recipient = 'again@example.com'");
    await eventually(() => inbox.to("again@example.com").length === 7);
  });

  test("two servers drain it with no duplicate", async () => {
    let sending = 0;
    // The first mail is held until the other server is sending too.
    const inbox = await mailCatcher({ onMail: () => (sending++, eventually(() => sending > 1)) });
    const env = { ...(await newStorage()), ...inbox.env };
    const [first] = [await startServer(env), await startServer(env)];
    await first.sql(`INSERT INTO notification_outbox(category, recipient, body_text)
                     SELECT 'team', n || '@example.com', 'Text' FROM generate_series(1, 40) n`);
    await eventually(
      async () => (await first.sql("SELECT FROM notification_outbox WHERE status <> 'sent'")).length === 0,
    );
    assert.equal(inbox.mails.length, 40);
    assert.equal(new Set(inbox.mails.map((mail) => mail.recipient)).size, 40);
  });

  for (const signal of ["SIGKILL", "SIGTERM"]) {
    test(`a mail whose sender got ${signal} is taken again after its lease, and not before`, async () => {
      let tries = 0;
      const inbox = await mailCatcher({ onMail: () => ++tries === 1 && new Promise(() => {}) });
      const first = await startServer(inbox.env);
      const readRow = await queueMail(first, "ada@example.com");
      await eventually(() => tries === 1);
      assert.equal(await first.stop(signal), signal === "SIGTERM" ? 0 : signal);

      await queueMail(first, "later@example.com");
      await startServer(first.env);
      await inbox.next("later@example.com");
      const { status, attempts, locked_until } = await readRow();
      assert.deepEqual([status, attempts], ["sending", 1]);
      assert.ok(locked_until > Date.now() + 60_000);

      await first.sql("UPDATE notification_outbox SET locked_until = now() WHERE status = 'sending'");
      assert.equal((await afterAttempt(readRow, 1)).status, "sent");
    });
  }
});
