// The JavaScript client (clients/js) in a real browser (Debian's chromium,
// driven by playwright-core) against the real service and a virtual tag, from
// a page served over https from 192.0.2.1 (a TEST-NET address, public to the
// browser, put on the namespace's loopback device), with the browser's local
// network permission set through the DevTools protocol (headless chromium
// shows no prompt).
//
//   node client.page.test.mjs BUILD/nfc-bridge BUILD/virtual-tag    (inside scripts/netns-run)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { chromium } from "playwright-core";
import {
  root, reader, publicAddress, chromiumPath, chromiumArgs, requireNetns, listening, makeRig,
} from "./rig.mjs";

const [nfcBridge, virtualTag] = process.argv.slice(2).map((p) => path.resolve(p));
const pageOrigin = `https://${publicAddress}:8443`;
const uid = "04C0FFEE123456";

requireNetns("client.page.test.mjs");

const rig = makeRig("nfc-bridge-client-", virtualTag);
const { processes, start, logs, waitFor, inserted, tagUri } = rig;
let server, browser, context, page, cdp;
let version; // as nfc-bridge --version prints it
let browserContextId; // the page's, for Browser.setPermission

const stopBridge = () => rig.stop("bridge");

async function startBridge(env = {}) {
  await stopBridge();
  start("bridge", nfcBridge, [], { NFC_BRIDGE_LISTEN: "localhost:8088", ...env });
  await waitFor("nfc-bridge on port 8088", () => listening(8088));
}

// The local network permission of the page's origin: "granted", "denied" or "prompt".
async function setPermission(setting) {
  await cdp.send("Browser.setPermission", {
    permission: { name: "loopback-network" }, setting, origin: pageOrigin, browserContextId,
  });
}

// Runs a client call in the page; what it gave, or the error's code and message.
const call = (expression) =>
  page.evaluate(async (expr) => {
    const bridge = new window.client.NfcBridge();
    try {
      return { value: await new Function("bridge", `return ${expr}`)(bridge) };
    } catch (e) {
      return { code: e.code, message: e.message, name: e.name };
    }
  }, expression);

// The page: the client as a module, and nothing else.
const pageHtml = `<!doctype html><meta charset="utf-8"><title>client</title>
<script type="module">import * as client from "/clients/js/nfc-bridge.js"; window.client = client;</script>`;

before(async () => {
  await rig.startReader(uid);
  start("bridge", nfcBridge, ["--version"]);
  await processes.bridge.exited;
  version = processes.bridge.log().trim().replace(/^nfc-bridge /, "");
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin });
  await waitFor("the card on the reader", () => inserted() === 1);

  server = https.createServer(rig.publicHttpsIdentity(),
    (req, res) => {
      const pathname = new URL(req.url, "https://x").pathname;
      // The client and the modules it imports.
      if (/^\/clients\/js\/[\w-]+\.js$/.test(pathname))
        res.writeHead(200, { "Content-Type": "text/javascript" }).end(fs.readFileSync(path.join(root, pathname)));
      else res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(pageHtml);
    });
  await new Promise((resolve) => server.listen(8443, publicAddress, resolve));

  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumArgs, "--ignore-certificate-errors"],
  });
  cdp = await browser.newBrowserCDPSession();
  context = browser.contexts()[0] ?? (await browser.newContext({ ignoreHTTPSErrors: true }));
  context.setDefaultTimeout(20000);
  page = await context.newPage();
  const pageSession = await context.newCDPSession(page);
  ({ targetInfo: { browserContextId } } = await pageSession.send("Target.getTargetInfo"));
  await page.goto(pageOrigin + "/");
  await page.waitForFunction(() => window.client);
});

after(async () => {
  await browser?.close();
  server?.close();
  await rig.stopAll();
});

test("granted: UID, write (read back from the tag), read, status and live card events", async () => {
  await setPermission("granted");
  assert.deepEqual(await call("bridge.permission()"), { value: "granted" });
  assert.deepEqual(await call("bridge.status()"), {
    value: { version, readers: [reader, "Virtual PCD 00 01"], reader, card: true },
  }, logs());
  assert.deepEqual(await call("bridge.readUid()"), { value: uid }, logs());
  assert.deepEqual(await call('bridge.write("https://example.com/client?a=1&b=2")'), { value: "寫入成功" }, logs());
  await waitFor("the URI on the tag", () => tagUri() === "https://example.com/client?a=1&b=2", 5000);
  assert.deepEqual(await call("bridge.read()"), { value: { uri: "https://example.com/client?a=1&b=2" } });

  // Live events: on connect, across a lift and a put-back, and after the service restarts.
  await page.evaluate(() => {
    window.seen = [];
    window.stream = new window.client.NfcBridge().events({
      onCard: (e) => window.seen.push(`card ${e.uid}`),
      onRemoved: () => window.seen.push("removed"),
      onReaders: (e) => window.seen.push(`readers ${e.readers.length}`),
      onError: (e) => window.seen.push(`error ${e.code}`),
    }, { first: 200, max: 1000 });
  });
  const seen = () => page.evaluate(() => window.seen.join(", "));
  const sees = (text) => waitFor(`the events to show "${text}"`, async () => (await seen()).endsWith(text));
  await sees(`readers 2, card ${uid}`);
  await rig.liftCard();
  await sees("removed");
  await rig.putCardBack();
  await sees(`card ${uid}`);
  await stopBridge();
  await sees("error SERVICE_UNREACHABLE");
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin });
  await sees(`readers 2, card ${uid}`);
  await page.evaluate(() => window.stream.close());
});

test("no card: the same NO_CARD from readUid(), read() and write(), each with the service's text", async () => {
  await setPermission("granted");
  await rig.liftCard();
  try {
    const rows = [
      // [call, the service's text]
      ["bridge.readUid()", /^請將卡片放置讀卡機上$/],
      ["bridge.read()", /^scard: error\(8010000c\): /],
      ['bridge.write("example.com/no-card")', /^scard: error\(8010000c\): /],
    ];
    for (const [expression, text] of rows) {
      const answer = await call(expression);
      assert.equal(answer.code, "NO_CARD", `${expression}: ${JSON.stringify(answer)}`);
      assert.match(answer.message, text, expression);
    }
  } finally {
    await rig.putCardBack();
  }
  assert.deepEqual(await call("bridge.readUid()"), { value: uid }, logs());
});

test("denied, service stopped, origin not listed: three different codes", async () => {
  const codes = {};
  await setPermission("denied");
  const denied = await call("bridge.readUid()");
  codes.denied = denied.code;
  assert.equal(denied.code, "PERMISSION_DENIED", JSON.stringify(denied));

  await setPermission("granted");
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: "https://other.example" });
  const refused = await call("bridge.readUid()");
  assert.deepEqual(refused, { code: "ORIGIN_NOT_ALLOWED", message: `origin not allowed: ${pageOrigin}`, name: "NfcBridgeError" });
  const refusedStatus = await call("bridge.status()");
  assert.equal(refusedStatus.code, "ORIGIN_NOT_ALLOWED");
  codes.refused = refused.code;

  await stopBridge();
  const stopped = await call("bridge.readUid()");
  assert.equal(stopped.code, "SERVICE_UNREACHABLE", JSON.stringify(stopped));
  codes.stopped = stopped.code;
  assert.equal(new Set(Object.values(codes)).size, 3, JSON.stringify(codes));
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin });
});

test("what headless chromium does with each permission state", async () => {
  // Recorded for the README: the state the page reads, and whether a request
  // gets through (within 5 s: a prompt nobody answers would wait).
  const rows = {};
  for (const setting of ["granted", "denied", "prompt"]) {
    await setPermission(setting);
    const hint = (await call("bridge.permission()")).value;
    const reached = await page.evaluate(() => Promise.race([
      fetch("http://127.0.0.1:8088/status").then((r) => `answered ${r.status}`, (e) => `failed: ${e.message}`),
      new Promise((r) => setTimeout(() => r("no answer within 5 s"), 5000)),
    ]));
    const after = (await call("bridge.permission()")).value;
    rows[setting] = { hint, reached, after };
  }
  console.log(`headless ${browser.version()}: ${JSON.stringify(rows)}`);
  assert.deepEqual(rows.granted, { hint: "granted", reached: "answered 200", after: "granted" });
  assert.deepEqual(rows.denied, { hint: "denied", reached: "failed: Failed to fetch", after: "denied" });
  // No prompt to answer: the request fails at once.
  assert.equal(rows.prompt.hint, "prompt");
  assert.equal(rows.prompt.reached, "failed: Failed to fetch");
});
