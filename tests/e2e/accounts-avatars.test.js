import assert from "node:assert/strict";
import { test } from "node:test";
import { whoIs } from "./support/accounts.js";
import { startServer } from "./support/server.js";

const server = await startServer();

test("the 24 avatars are distinct public pictures", async () => {
  const { avatars } = await (await server.person()).call("Auth.listAvatars");
  assert.deepEqual(avatars[0], { id: "robot-1", label: "Robot", url: `${server.url}/api/avatars/robot-1.svg` });
  const pictures = await Promise.all(avatars.map(async ({ url }) => (await fetch(url)).text()));
  assert.equal(new Set(pictures).size, 24);
  for (const picture of pictures) assert.match(picture, /^<svg [^>]+>(<\w+( [\w-]+="[^"{]+")+\/>)+<\/svg>$/);

  const { headers, text } = await server.visitor().get("/api/avatars/cat-2");
  assert.equal(text, pictures[5]);
  assert.match(text, /fill="#BDE0FE".*fill="#3A86FF".*fill="#14213D"/);
  assert.equal(headers["content-type"], "image/svg+xml");
  assert.equal(headers["content-security-policy"], "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  for (const file of ["Robot-1.svg", "robot-0.svg", "robot-5.svg", "robot-1.png"]) {
    assert.equal((await server.visitor().get(`/api/avatars/${file}`)).status, 404, file);
  }
});

test("a person picks an avatar and clears it", async () => {
  const ada = await server.person({ verified: false });
  for (const [id, avatarUrl] of [["sun-3", `${server.url}/api/avatars/sun-3.svg`], [""]]) {
    const { user } = await ada.call("Auth.updateAvatar", { id });
    assert.equal(user.avatarUrl, avatarUrl);
    assert.equal((await ada.refusal("Auth.updateAvatar", { id: "sun-3.svg" })).message, "Choose one of the avatars.");
    assert.deepEqual(await whoIs(ada), user);
  }
});
