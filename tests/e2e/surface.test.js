import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { documentOf, newDesign, pixel } from "./support/designs.js";
import { startServer } from "./support/server.js";

const developerHost = "developers.orvane.example";
const administrator = "admin@example.com";
const server = await startServer({ DEVELOPER_URL: `http://${developerHost}`, ADMIN_EMAILS: administrator });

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

test("a malformed id is answered as an unknown one, never as the server's failure", async () => {
  const ada = await server.person({ email: administrator });
  const design = await newDesign(ada);
  const { id: version } = await ada.call("Document.saveVersion", { designId: design, name: "Kept" });
  const { team } = await ada.call("Teams.create", { name: "Studio" });
  const {
    template: { id: template },
  } = await ada.call("Templates.publish", { designId: design, title: "Plan" });
  const { id: photo } = await ada.call("Photos.addPhotoData", { name: "dot", dataUrl: pixel });
  const [designId, teamId, userId] = [design, team.id, ada.id];

  // Every method that takes a UUID, with ids that are real, so that a malformed one in any place is reached.
  const calls = {
    "BrandKit.addLogo": { photoId: photo },
    "BrandKit.removeLogo": { photoId: photo },
    "Developer.resolveReport": { appId: "sweep", userId },
    "Document.applyOps": { designId, clientId: "tab", batchId: "1", ops: [] },
    "Document.getCallServers": { designId },
    "Document.getVersion": { designId, versionId: version },
    "Document.listPeople": { designId },
    "Document.listVersions": { designId },
    "Document.load": { designId },
    "Document.ops": { designId, since: 0 },
    "Document.renameVersion": { designId, versionId: version, name: "Renamed" },
    "Document.restoreVersion": { designId, versionId: version },
    "Document.save": { designId, document: documentOf() },
    "Document.saveVersion": { designId, name: "Kept" },
    "Document.updateThumbnail": { designId, thumbnail: pixel },
    "Fonts.get": { id: design },
    "Fonts.remove": { id: design },
    "Library.openDesign": { id: design },
    "Library.removeDesign": { id: design },
    "Notifications.getSettings": { designId },
    "Notifications.markRead": { ids: [design] },
    "Notifications.setSettings": { designId, designCommentEmail: "all" },
    "Photos.getPhoto": { id: photo },
    "Photos.listSharedPhotos": { creatorId: userId },
    "Photos.removePhoto": { id: photo },
    "Photos.setPhotoVisibility": { id: photo, visibility: "public" },
    "Realtime.join": { designId },
    "Sharing.getSharing": { designId },
    "Sharing.inviteMember": { designId, email: "grace@example.com", role: "viewer" },
    "Sharing.removeMember": { designId, userId },
    "Sharing.removeTeamShare": { designId, teamId },
    "Sharing.setLinkAccess": { designId, role: "viewer" },
    "Sharing.shareWithTeam": { designId, teamId, role: "viewer" },
    "Sharing.updateMember": { designId, userId, role: "viewer" },
    "Teams.get": { teamId },
    "Teams.invite": { teamId, email: "grace@example.com", role: "member" },
    "Teams.leave": { teamId },
    "Teams.listDesigns": { teamId },
    "Teams.removeMember": { teamId, userId },
    "Teams.updateMember": { teamId, userId, role: "member" },
    "Templates.getForDesign": { designId },
    "Templates.publish": { designId, title: "Plan" },
    "Templates.unpublish": { templateId: template },
    "Templates.use": { templateId: template },
    "Videos.abort": { id: design },
    "Videos.complete": { id: design },
    "Videos.part": { id: design, data: "", part: 1 },
    "Videos.remove": { id: design },
    ...Object.fromEntries(
      ["addDomain", "checkDomain", "checkSlug", "getPublished", "listDomains", "listVersions", "removeDomain"].map(
        (name) => [`Website.${name}`, { designId }],
      ),
    ),
    "Website.formReplies": { designId, formId: "signup" },
    "Website.publish": { designId, slug: "sweep", title: "Sweep", html: "<p>Hi</p>" },
    "Website.rollback": { designId, version: 1 },
    "Website.setPassword": { designId, password: "" },
    "Website.unpublish": { designId },
  };
  const uuidKey = (key) => /^(id|ids|\w+Id)$/.test(key) && !["appId", "formId", "runId", "sessionId"].includes(key);

  // No other method takes such a member: the table above is the whole list.
  const { services } = await ada.call("HostCapabilities.getCapabilities");
  for (const [service, methods] of Object.entries(services)) {
    for (const name of methods.map((method) => `${service}.${method}`).filter((name) => !calls[name])) {
      const headers = name.startsWith("Developer.") ? { host: developerHost } : {};
      const takes = async (key) =>
        !/unknown field/.test((await ada.rpc(name, { [key]: [] }, { headers })).error?.message);
      if ((await takes("unheardOf")) || name === "Auth.updateAvatar") continue; // that one's id names a picture
      for (const key of ["id", "ids", "designId", "teamId", "userId", "templateId", "versionId", "photoId"]) {
        assert.ok(!(await takes(key)), `${name} takes ${key}`);
      }
    }
  }

  const before = server.log.length;
  const failures = [];
  for (const [name, payload] of Object.entries(calls)) {
    const headers = name.startsWith("Developer.") ? { host: developerHost } : {};
    for (const key of Object.keys(payload).filter(uuidKey)) {
      for (const malformed of ["nope", "", "{0}", "a\u0000b", `${design}x`]) {
        const value = Array.isArray(payload[key]) ? [malformed] : malformed;
        const { error } = await ada.rpc(name, { ...payload, [key]: value }, { headers });
        if (error?.code === "INTERNAL") failures.push(`${name} with ${key} ${JSON.stringify(malformed)}`);
      }
    }
  }
  assert.deepEqual(failures, []);
  assert.doesNotMatch(server.log.slice(before), /level=ERROR/);
});
