import assert from "node:assert/strict";
import net from "node:net";
import { createInterface } from "node:readline";
import { describe, test } from "node:test";
import { selfSigned } from "./support/certificates.js";
import { afterAttempt, mailCatcher, queueMail } from "./support/mail.js";
import { addHosts, enterNamespace, issueCertificate } from "./support/namespace.js";
import { listen } from "./support/net.js";
import { startServer } from "./support/server.js";

await enterNamespace();
const remote = "smtp.example.com";
addHosts([remote]);
const account = { SMTP_USER: "orvane", SMTP_PASS: " pä55:word " };

async function sendOne(env) {
  const server = await startServer(env);
  return afterAttempt(await queueMail(server, "ada@example.com"));
}

/** A mail server that answers by `replies` ("." is the end of the data); a function there gets the socket. */
async function scriptedServer(replies) {
  const script = { DATA: "354 go on", ...replies };
  const commands = [];
  const server = net.createServer((socket) => {
    socket.write("220 ready\r\n");
    const lines = createInterface({ input: socket, crlfDelay: Infinity }).on("error", () => {});
    lines.on("line", (line) => {
      if (commands.at(-1) === "DATA" && line !== ".") return;
      commands.push(line.split(" ")[0]);
      const reply = script[commands.at(-1)] ?? "250 ok";
      typeof reply === "function" ? reply(socket) : socket.write(`${reply}\r\n`, "latin1");
    });
  });
  return { commands, env: { SMTP_HOST: "127.0.0.1", SMTP_PORT: String(await listen(server)) } };
}

// The outbox is looked at every five seconds, so the tests wait side by side.
describe("SMTP", { concurrency: true }, () => {
  const tls = { host: remote, ...issueCertificate([remote]), disabledCommands: [] };
  for (const [name, peer, outcome] of [
    ["STARTTLS comes before the credentials", tls, "encrypted"],
    ["port 465 is TLS from the first byte", { ...tls, port: 465, secure: true }, "encrypted"],
    ["the local host gets credentials without TLS", {}, "plain"],
    ["another host gets none without TLS", { host: remote }, /STARTTLS/],
    ["an unknown certificate gets none", { ...tls, ...selfSigned(remote) }, /certificate/],
    ["nor does another host's certificate", { ...tls, ...issueCertificate(["other.example.com"]) }, /certificate/],
  ]) {
    test(name, async () => {
      const logins = [];
      const inbox = await mailCatcher({
        ...peer,
        allowInsecureAuth: true,
        onAuth({ method, username, password }, session, done) {
          logins.push([method, username, password, session.secure ? "encrypted" : "plain"]);
          done(null, { user: username });
        },
      });
      const row = await sendOne({ ...inbox.env, ...account });
      if (outcome instanceof RegExp) {
        assert.match(row.last_error, outcome);
        assert.deepEqual([row.status, logins, inbox.mails], ["pending", [], []]);
      } else {
        assert.deepEqual([row.status, row.last_error], ["sent", ""]);
        assert.deepEqual(logins, [["PLAIN", account.SMTP_USER, account.SMTP_PASS, outcome]]);
        assert.equal(inbox.mails[0].session.hostNameAppearsAs, "localhost");
      }
    });
  }

  for (const [name, replies, error, env] of [
    ["HELO follows a refused EHLO", { EHLO: "502 what" }, ""],
    ["a refused QUIT does not undo the send", { QUIT: "550 no" }, ""],
    ["nor does a cut at QUIT", { QUIT: (socket) => socket.resetAndDestroy() }, ""],
    ["nor does silence at QUIT", { QUIT: () => {} }, ""],
    ["a cut before the verdict is a failure", { ".": (socket) => socket.destroy() }, /^smtp: .*closed the connection$/],
    ["a refused STARTTLS ends the exchange", { EHLO: "250-hi\r\n250 STARTTLS", STARTTLS: "454 no" }, /^454 no$/],
    ["credentials are never skipped", {}, /does not offer authentication/, account],
    ["a long Latin-1 reply is stored", { RCPT: `450-a\r\n450 b${"\xe9".repeat(300)}` }, /^450 a b\ufffd{164}$/],
  ]) {
    test(name, async () => {
      const peer = await scriptedServer(replies);
      const row = await sendOne({ ...peer.env, ...env });
      assert.equal(row.status, error ? "pending" : "sent", row.last_error);
      assert.match(row.last_error, error || /^$/);
      assert.equal(peer.commands.includes("."), !error || "." in replies);
    });
  }

  test("an independent parser reads back exactly what was queued", async () => {
    const inbox = await mailCatcher();
    const server = await startServer({ ...inbox.env, SMTP_FROM: '"Örvane, Inc." <hello@orvane.example>' });
    const text = `.\n..dots\nblank at the end \n=3D ${"wide 🎨 ".repeat(200)}\n--\n.\nend`;
    const subjects = ["Plain", "=?utf-8?q?forged?=", `“${"Zoë_🎨? ".repeat(80)}”`, "x".repeat(2000)];
    const unsubscribe = "https://orvane.example/stop?t=1";
    for (const [index, subject] of subjects.entries()) {
      const columns = { subject, body_text: text, body_html: `<p>${text}</p>`, unsubscribe_url: unsubscribe };
      await queueMail(server, `zoë${index}@example.com`, columns);
    }
    await queueMail(server, "plain@example.com", { unsubscribe_url: "https://a.example/>\r\nBcc: eve@example.com" });
    const injected = await queueMail(server, "eve@example.com", { subject: "Hi\r\nBcc: eve@example.com" });

    for (const [index, subject] of subjects.entries()) {
      const mail = await inbox.next(`zoë${index}@example.com`);
      assert.deepEqual([mail.subject, mail.text, mail.html], [subject, text, `<p>${text}</p>`]);
      assert.deepEqual(mail.from.value, [{ name: "Örvane, Inc.", address: "hello@orvane.example" }]);
      assert.match(mail.messageId, /^<[0-9a-f]{32}@orvane\.example>$/);
      assert.ok(Math.abs(mail.date - Date.now()) < 60_000);
      assert.ok(
        mail.raw.includes(`List-Unsubscribe: <${unsubscribe}>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click`),
      );
      assert.doesNotMatch(mail.raw.slice(mail.raw.indexOf("\r\n\r\n")), /^.{77}|[^\t\r\n -~]| $/m);
    }
    const plain = await inbox.next("plain@example.com");
    assert.equal(plain.text.trim(), "Text");
    assert.doesNotMatch(plain.raw, /boundary|Unsubscribe|Bcc/);
    assert.equal((await afterAttempt(injected)).last_error, "invalid header value");
  });
});
