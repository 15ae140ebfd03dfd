import { edit } from "./designs.js";
import { unique } from "./server.js";
import { eventually } from "./wait.js";

/** A comment that `author` has just written. With `replies` among `members` it is a thread. */
export const commentBy = ({ name, email }, text, members) => ({
  id: unique(),
  author: { name, email },
  text,
  createdAt: new Date().toISOString(),
  ...members,
});

/** Saves a design's comments, and waits until the server has looked at all that are due. */
export async function saveComments(server, person, designId, comments) {
  await edit(person, designId, { t: "doc", set: { comments } });
  const waiting = "SELECT FROM notification_events WHERE design_id = $1 AND next_attempt_at <= now()";
  await eventually(async () => (await server.sql(waiting, designId)).length === 0);
}

/** Makes the e-mail about the first waiting notification on the design due, and waits until it is dealt with. */
export async function skipEmailDelay(server, editor, designId) {
  const waiting = "SELECT id FROM notifications WHERE design_id = $1 AND email_due_at IS NOT NULL";
  const first = `${waiting} ORDER BY created_at LIMIT 1`;
  await server.sql(`UPDATE notifications SET email_due_at = now() WHERE id = (${first})`, designId);
  await saveComments(server, editor, designId, []); // Wakes the loop.
  await eventually(async () => (await server.sql(waiting, designId)).length === 0);
}
