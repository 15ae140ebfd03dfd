import assert from "node:assert/strict";
import { unique } from "./server.js";

export const password = "correct horse battery";

/** A client that signed up through the real route, with its `id` and `email`. */
export async function signUp(server, { name = "Ada Lovelace", email = `${unique()}@example.com` } = {}) {
  const client = server.visitor();
  const reply = await client.post("/api/auth/signup", { email, name, password });
  assert.equal(reply.status, 201, reply.text);
  return Object.assign(client, { id: reply.json.user.id, email });
}

/** A client with no cookie, signed in by `token` as the desktop app is. */
export function withBearer(server, token) {
  const client = server.visitor();
  client.headers.authorization = `Bearer ${token}`;
  return client;
}

/** The signed-in user, or undefined. */
export const whoIs = async (client) => (await client.get("/api/auth/me")).json.user;

/** A reply of a plain route in brief: "200", or "401 UNAUTHENTICATED". */
export const verdict = ({ status, json }) => [status, json?.error?.code].filter(Boolean).join(" ");
