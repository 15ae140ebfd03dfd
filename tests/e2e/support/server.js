import { createHash, randomBytes } from "node:crypto";
import pg from "pg";
import { atEnd } from "./cleanup.js";
import { Client } from "./client.js";
import { faultyProxy, freePort } from "./net.js";
import { Program, testSetting } from "./program.js";

export const unique = (prefix = "") => prefix + randomBytes(6).toString("hex");

/** Settings for a new, empty database and bucket. Servers that are given the same ones share their data. */
export async function newStorage() {
  const name = unique("test");
  const url = new URL(testSetting("TEST_DATABASE_URL"));
  const admin = new pg.Client(url.href);
  await admin.connect();
  await admin.query(`CREATE DATABASE ${name}`);
  await admin.end();
  url.pathname = name;
  return {
    DATABASE_URL: url.href,
    S3_ENDPOINT: testSetting("TEST_S3_ENDPOINT"),
    S3_ACCESS_KEY: testSetting("TEST_S3_ACCESS_KEY"),
    S3_SECRET_KEY: testSetting("TEST_S3_SECRET_KEY"),
    S3_BUCKET: name,
    SESSION_SECRET: "a session secret for the tests only",
  };
}

/** New storage behind proxies that fail on demand: { env, database, store }. See `faultyProxy`. */
export async function faultyStorage() {
  const env = await newStorage();
  const url = new URL(env.DATABASE_URL);
  const [database, store] = [await faultyProxy(url.host), await faultyProxy(env.S3_ENDPOINT)];
  url.host = database.address;
  return { env: { ...env, DATABASE_URL: url.href, S3_ENDPOINT: store.address }, database, store };
}

class Server extends Program {
  constructor(env) {
    super("server", env);
    this.port = Number(env.LISTEN_ADDR.split(":").at(-1));
    this.url = `http://127.0.0.1:${this.port}`;
    this.sitesDomain = env.SITES_DOMAIN;
    // Straight to PostgreSQL, even when the server goes through a proxy.
    const direct = new URL(testSetting("TEST_DATABASE_URL"));
    direct.pathname = new URL(env.DATABASE_URL).pathname;
    this.pool = new pg.Pool({ connectionString: direct.href, max: 3 }).on("error", () => {});
    atEnd(() => this.pool.end());
  }

  /** Runs SQL in the server's database and returns the rows. */
  async sql(text, ...values) {
    return (await this.pool.query(text, values)).rows;
  }

  /** A signed-out client. */
  visitor() {
    return new Client(this.url);
  }

  /** Where the site at `slug` is visited: on a host of its own, unless SITES_DOMAIN is off. */
  siteURL(slug) {
    return this.sitesDomain ? `http://${slug}.${this.sitesDomain}:${this.port}` : `${this.url}/site/${slug}`;
  }

  /** A signed-out client of the site's own host, which it names itself: Node may not resolve "*.localhost". */
  siteVisitor(slug) {
    const client = this.visitor();
    client.headers = { ...client.headers, host: new URL(this.siteURL(slug)).host };
    return client;
  }

  /** A signed-in client with `id`, `email`, `name` and `token`, made in the database to spare the hashing. */
  async person({ name = "Ada Lovelace", email = `${unique()}@example.com`, verified = true } = {}) {
    const token = randomBytes(32).toString("base64url");
    const [{ id }] = await this.sql(
      "INSERT INTO users(email, name, email_verified_at) VALUES ($1, $2, $3) RETURNING id",
      email,
      name,
      verified ? new Date() : null,
    );
    await this.sql(
      "INSERT INTO sessions(token_hash, user_id, expires_at) VALUES ($1, $2, now() + interval '1 day')",
      createHash("sha256").update(token).digest(),
      id,
    );
    const client = Object.assign(this.visitor(), { id, email, name, token });
    client.cookies.set("quenti_session", token);
    return client;
  }
}

/**
 * Starts the real server, on new storage unless `env` names a database, with each site on a host of its own below
 * "localhost" unless SITES_DOMAIN is given empty. `env` may be a function of the
 * server's address. To restart a server, stop it and pass its `env`.
 */
export async function startServer(env = {}) {
  const address = `127.0.0.1:${await freePort()}`;
  const given = typeof env === "function" ? env(`http://${address}`) : env;
  const storage = given.DATABASE_URL ? {} : await newStorage();
  const server = new Server({
    LISTEN_ADDR: address,
    PUBLIC_URL: `http://${address}`,
    SITES_DOMAIN: "localhost",
    ...storage,
    ...given,
  });
  await server.healthy(server.url);
  return server;
}
