import { buffer } from "node:stream/consumers";
import { simpleParser } from "mailparser";
import { SMTPServer } from "smtp-server";
import { listen } from "./net.js";
import { eventually } from "./wait.js";

/** What a hook throws to make the SMTP server answer with `code`. */
export const smtpError = (code, text) => Object.assign(new Error(text), { responseCode: code });

/**
 * A real SMTP server that keeps what it is sent. Give its `env` to `startServer`.
 *
 * A mail is what mailparser makes of it, plus `recipient`, `raw`, `link` (the first address in its text) and
 * the SMTP `session`. The hooks `onRecipient(address)` and `onMail(mail)` may wait, or throw an `smtpError`;
 * other options go to smtp-server.
 */
export async function mailCatcher({ host = "127.0.0.1", port = 0, onRecipient, onMail, ...options } = {}) {
  const mails = [];
  const taken = new Set();
  const answer = (work, done) => work().then(() => done(), done);
  const smtp = new SMTPServer({
    authOptional: true,
    disabledCommands: ["STARTTLS"],
    disableReverseLookup: true,
    onRcptTo: ({ address }, session, done) => answer(async () => onRecipient?.(address), done),
    onData: (stream, session, done) =>
      answer(async () => {
        const raw = await buffer(stream);
        const mail = await simpleParser(raw);
        mail.recipient = session.envelope.rcptTo[0].address;
        mail.raw = raw.toString("latin1");
        mail.link = mail.text?.match(/^https?:\S+$/m)?.[0];
        mail.session = { ...session };
        await onMail?.(mail);
        mails.push(mail);
      }, done),
    ...options,
  }).on("error", () => {});

  const to = (address) => mails.filter((mail) => mail.recipient === address);
  return {
    env: { SMTP_HOST: host, SMTP_PORT: String(await listen(smtp.server, port, host)) },
    mails,
    /** The mails that `address` has received so far. */
    to,
    /** Waits for the oldest mail to `address` that `next` has not given before. */
    async next(address) {
      const mail = await eventually(() => to(address).find((each) => !taken.has(each)), `a mail to ${address}`);
      taken.add(mail);
      return mail;
    },
  };
}

/** Puts one mail in the server's outbox, with any other `columns`, and returns a function that reads its row. */
export async function queueMail(server, recipient, columns = {}) {
  const row = { category: "share", recipient, subject: "Hello", body_text: "Text", ...columns };
  const places = Object.keys(row).map((_, index) => `$${index + 1}`);
  const [{ id }] = await server.sql(
    `INSERT INTO notification_outbox(${Object.keys(row)}) VALUES (${places}) RETURNING id`,
    ...Object.values(row),
  );
  return async () => (await server.sql("SELECT * FROM notification_outbox WHERE id = $1", id))[0];
}

/** Waits until a row of `queueMail` has been tried once more than `attempts` times, and returns it. */
export function afterAttempt(readRow, attempts = 0) {
  return eventually(async () => {
    const row = await readRow();
    return row.attempts > attempts && row.status !== "sending" && row;
  }, "an attempt to send");
}
