import assert from "node:assert/strict";
import { randomInt } from "node:crypto";
import { once } from "node:events";
import http from "node:http";
import { buffer } from "node:stream/consumers";

/** A browser's view of one server: it keeps cookies, follows no redirect, and has an address of its own. */
export class Client {
  cookies = new Map();
  /** Sent with every request; a `host` here chooses the virtual host. */
  headers = { "x-quenti-request": "1" };
  /** Limits by client address do not add up across clients. */
  localAddress = `127.${randomInt(1, 255)}.${randomInt(256)}.${randomInt(1, 255)}`;

  constructor(url) {
    this.url = url;
  }

  /** The same person at another server. */
  at(server) {
    return Object.assign(new Client(), this, { url: server.url, cookies: new Map(this.cookies) });
  }

  /** Returns Node's response as soon as its head has come. A header set to undefined is not sent. */
  async open(method, path, { json, form, body, headers, signal } = {}) {
    const all = { ...this.headers };
    if (this.cookies.size > 0) all.cookie = [...this.cookies].map((pair) => pair.join("=")).join("; ");
    if (json !== undefined) [body, all["content-type"]] = [JSON.stringify(json), "application/json"];
    if (form) [body, all["content-type"]] = [`${new URLSearchParams(form)}`, "application/x-www-form-urlencoded"];
    const sent = Object.entries({ ...all, ...headers }).filter(([, value]) => value !== undefined);

    const { localAddress } = this;
    const request = http.request(this.url, { method, path, headers: Object.fromEntries(sent), localAddress, signal });
    const [response] = await once(request.end(body), "response");
    request.on("error", () => {}); // The server may answer and close while a large body is still going out.
    for (const line of response.headers["set-cookie"] ?? []) {
      const [, name, value] = line.match(/^([^=]+)=([^;]*)/);
      /Max-Age=0/.test(line) ? this.cookies.delete(name) : this.cookies.set(name, value);
    }
    return response;
  }

  /** Returns { status, headers, bytes, text, json }. */
  async request(method, path, options) {
    const response = await this.open(method, path, options);
    const bytes = await buffer(response);
    const text = bytes.toString();
    const json = text && /^application\/json/.test(response.headers["content-type"]) ? JSON.parse(text) : undefined;
    return { status: response.statusCode, headers: response.headers, bytes, text, json };
  }

  get(path, options) {
    return this.request("GET", path, options);
  }

  post(path, json, options) {
    return this.request("POST", path, { json, ...options });
  }

  /** The whole reply envelope of "Service.method". */
  async rpc(name, payload, options) {
    const [service, method] = name.split(".");
    return (await this.post("/api/rpc", { service, method, payload }, options)).json;
  }

  /** The result of a call that must succeed. */
  async call(name, payload, options) {
    const reply = await this.rpc(name, payload, options);
    assert.ok(reply.ok, `${name} failed: ${JSON.stringify(reply.error)}`);
    return reply.result;
  }

  /** The { code, message } of a call that must be refused. */
  async refusal(name, payload) {
    const reply = await this.rpc(name, payload);
    assert.ok(!reply.ok, `${name} was not refused: ${JSON.stringify(reply.result)}`);
    return reply.error;
  }
}
