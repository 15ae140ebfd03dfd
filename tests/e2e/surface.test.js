import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { startServer } from "./support/server.js";

const developerHost = "developers.orvane.example";
const server = await startServer({ DEVELOPER_URL: `http://${developerHost}` });

test("every method is listed, documented, and answers an empty payload without a crash", async () => {
  const ada = await server.person();
  const { services } = await ada.call("HostCapabilities.getCapabilities");
  const names = Object.entries(services).flatMap(([service, methods]) => methods.map((name) => `${service}.${name}`));
  assert.equal(names.length, 133);

  const docs = readdirSync("docs/api")
    .map((file) => readFileSync(`docs/api/${file}`, "utf8"))
    .join("\n");
  assert.deepEqual(
    names.filter((name) => !docs.includes(`\`${name}\``)),
    [],
  );

  for (const name of names) {
    const headers = name.startsWith("Developer.") ? { host: developerHost } : {};
    const { error } = await ada.rpc(name, {}, { headers });
    assert.notEqual(error?.code, "UNKNOWN_METHOD", name);
  }
});

test("every route is there for its methods", async () => {
  const routes = {
    "GET, HEAD": `/healthz /embed/youtube /media/videos/x /email/logo.png /api/auth/me /api/auth/providers /api/server-info
      /api/auth/google/start /api/auth/google/callback /api/auth/oidc/start /api/auth/oidc/callback /api/auth/saml/start
      /api/auth/saml/metadata /api/auth/developer-start /api/apps/connect /api/apps/connect/done /api/apps/shared/x
      /api/auth/verify /api/avatars/x /api/site-domains/tls-ask /api/realtime/ticket /ws /api/designs/x/thumbnail
      /api/photos/x/thumbnail /api/templates/x/thumbnail /d/x /t/x /app-frames/x/1/y/z /app-sdk/v1.js /code-frame/v1
      /api/marketplace/v1/index.json /api/marketplace/v1/index.sig /api/marketplace/v1/packages/x/y
      /live /live/ /live/app.js /live/app.css /remote /remote/ /remote/app.js /remote/app.css`,
    POST: `/api/auth/signup /api/auth/login /api/auth/logout /api/auth/saml/acs /api/auth/desktop-code
      /api/auth/desktop-exchange /api/auth/verify/request /api/auth/password/forgot /api/auth/password/reset
      /api/notifications/provider-report /api/rpc /api/site-forms /api/ask-quenti/stream /api/export/mp4
      /api/developer/apps/x/upload /api/remote/state /api/remote/command /api/live/join /api/live/questions`,
    "GET, HEAD, POST": "/api/notifications/unsubscribe /site/x /site/x/ /site/x/y /site/x/y/z",
  };
  for (const [methods, paths] of Object.entries(routes)) {
    for (const path of paths.split(/\s+/)) {
      const headers = path.startsWith("/api/developer/") ? { host: developerHost } : {};
      const ada = await server.person();
      assert.equal((await ada.request("PUT", path, { headers })).headers.allow, methods, path);
      for (const method of methods.split(", ")) {
        const { status } = await ada.request(method, path, { headers });
        assert.ok(status < 500, `${method} ${path} answered ${status}`);
      }
    }
  }
});
