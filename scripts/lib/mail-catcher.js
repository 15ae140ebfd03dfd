// Accepts every e-mail on the loopback port given as the argument and prints its text.
import { simpleParser } from "mailparser";
import { SMTPServer } from "smtp-server";

const rule = "-".repeat(72);

new SMTPServer({
  authOptional: true,
  disabledCommands: ["STARTTLS"],
  disableReverseLookup: true,
  onData(stream, session, done) {
    simpleParser(stream).then((mail) => {
      const to = session.envelope.rcptTo.map(({ address }) => address).join(", ");
      console.log([rule, `To: ${to}`, `Subject: ${mail.subject}`, "", mail.text?.trim(), rule].join("\n"));
      done();
    }, done);
  },
})
  .on("error", (error) => console.error(`mail catcher: ${error.message}`))
  .listen(Number(process.argv[2]), "127.0.0.1");
