// examples/index.html in a real browser (Debian's chromium, driven by
// playwright-core) against the real service and a virtual tag.
//
//   node page.test.mjs BUILD/nfc-bridge BUILD/virtual-tag
//
// Runs inside scripts/netns-run (private /run/pcscd and network): it starts a
// private pcscd with the vpcd reader driver, the virtual-tag program on its
// first reader, nfc-bridge on port 8088, and a static server for examples/ on
// port 8090, so that the page comes from another origin than the service.
// With BROWSER_TEST_SCREENSHOT=FILE.png it saves a screenshot of the page
// after a successful write.
//
// Who may use the reader: the service restarted with allowed origins, the page
// served from a second origin (port 8091, listed) beside the first (not
// listed); and the page served from 192.0.2.1 (a TEST-NET address, public to
// the browser, put on the namespace's loopback device) over https with a
// self-signed certificate and over plain http, in browsers started without and
// with the managed policy LocalNetworkAccessAllowedForUrls. The policy file
// lives on a tmpfs mounted over /etc/chromium/policies/managed (or over
// /etc/chromium where that does not exist) inside the private mount namespace,
// never on the machine itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { chromium } from "playwright-core";
import {
  root, publicAddress, chromiumPath, chromiumArgs, requireNetns, listening, makeRig,
} from "./rig.mjs";

const [nfcBridge, virtualTag] = process.argv.slice(2).map((p) => path.resolve(p));
const examples = path.join(root, "examples");
const bridge = "http://127.0.0.1:8088";
const pageOrigin = "http://127.0.0.1:8090";
const listedOrigin = "http://127.0.0.1:8091";
const publicHttps = `https://${publicAddress}:8443`;
const publicHttp = `http://${publicAddress}:8092`;
const policyDir = "/etc/chromium/policies/managed";
const uid = "04C0FFEE123456"; // not the virtual tag's default, so the page must show what it read
const noCard = "請將卡片放置讀卡機上";
const permissionDenied =
  "This browser does not let the page reach nfc-bridge: allow local network access for this site in the site settings.";
const cannotReach =
  `Cannot reach nfc-bridge at ${bridge}: the service is not running, or the browser ` +
  `blocked the request (see "Who can use the reader" in the README).`;

requireNetns("page.test.mjs");

const rig = makeRig("nfc-bridge-browser-", virtualTag);
const { work, processes, start, logs, waitFor, inserted, tagUri } = rig;
const servers = [];
let context, page;
let policyMounted = false; // see mountPolicyDir()

// ---- helpers -------------------------------------------------------------------

// Clicks `button` and returns the text and class of `result` once the page's
// request has finished (the page disables the button while it waits).
async function clickAndRead(button, result) {
  await page.click(button);
  await page.waitForFunction((b) => !document.querySelector(b).disabled, button);
  return page.$eval(result, (e) => ({ text: e.textContent, className: e.className }));
}

const readCard = () => clickAndRead("#read", "#read-result");

async function writeLink(text) {
  await page.fill("#url", text);
  return clickAndRead("#write button", "#write-result");
}

// examples/ served over `http` or `https` (with the options, e.g. a certificate).
async function serveExamples(port, host, secure = null) {
  const handler = (req, res) => {
    // The page imports the client as ../clients/js/nfc-bridge.js.
    const pathname = path.normalize(new URL(req.url, "http://x").pathname);
    const dir = pathname.startsWith("/clients/js/") ? root : examples;
    const name = path.join(dir, pathname);
    if (!name.startsWith(dir + path.sep) || !fs.existsSync(name)) {
      res.writeHead(404).end();
      return;
    }
    const type = name.endsWith(".js") ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
    res.writeHead(200, { "Content-Type": type }).end(fs.readFileSync(name));
  };
  const server = secure ? https.createServer(secure, handler) : http.createServer(handler);
  await new Promise((resolve) => server.listen(port, host, resolve));
  servers.push(server);
}

function launchBrowser(profile, extraArgs = []) {
  return chromium.launchPersistentContext(path.join(work, profile), {
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumArgs, ...extraArgs],
  });
}

// A tmpfs over the browser's managed policy directory, in this mount namespace
// only. Where the directory does not exist (Debian's chromium ships none), the
// tmpfs goes over /etc/chromium instead, with that directory's files copied in,
// so that nothing is created on the machine itself.
let policyMount;
function mountPolicyDir() {
  policyMount = fs.existsSync(policyDir) ? policyDir : "/etc/chromium";
  const saved = path.join(work, "etc-chromium");
  fs.cpSync(policyMount, saved, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", "mode=0755", "nfc-bridge-browser-test", policyMount]);
  policyMounted = true;
  fs.cpSync(saved, policyMount, { recursive: true });
  fs.mkdirSync(policyDir, { recursive: true });
}

// The service again, with these settings in its environment.
async function restartBridge(env = {}) {
  await rig.stop("bridge");
  start("bridge", nfcBridge, [], env);
  await waitFor("nfc-bridge on port 8088", () => listening(8088));
}

// Request log lines of the service for OPTIONS requests.
const optionsLines = () =>
  processes.bridge.log().split("\n").filter((line) => /\|\s*OPTIONS\s/.test(line));

// ---- set-up --------------------------------------------------------------------

before(async () => {
  await rig.startReader(uid);
  start("bridge", nfcBridge, []);
  await waitFor("nfc-bridge on port 8088", () => listening(8088));
  await waitFor("the card on the reader", () => inserted() === 1);

  // examples/ from another origin than the service.
  await serveExamples(8090, "127.0.0.1");

  context = await launchBrowser("profile");
  context.setDefaultTimeout(20000);
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(pageOrigin + "/index.html");
});

after(async () => {
  await context?.close();
  for (const server of servers) server.close();
  if (policyMounted) execFileSync("umount", [policyMount]);
  await rig.stopAll();
});

// ---- the page --------------------------------------------------------------------

// Request log lines of the service (any method).
const requestLines = () => processes.bridge.log().split("\n").filter((line) => /\|\s*(GET|POST|OPTIONS)\s/.test(line));

test("Loaded, the page asks the service nothing until a button is pressed", async () => {
  // A page that asks on load gets the browser's local network question before
  // the user has done anything. The page was loaded in before(); give it time.
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(requestLines(), [], "the page made requests on load");
  assert.match(await page.$eval("#live", (e) => e.textContent), /^Not followed yet: this page asks nothing of nfc-bridge/);
  // Read opens the live stream once the service has answered it (a stream's log
  // line comes when it ends: the live line shows it is open).
  await readCard();
  await waitFor("the live card line to show the UID", () =>
    page.$eval("#live", (e, t) => e.textContent === t, "UID: " + uid));
});

test("Read shows the UID of the card on the reader", async () => {
  const result = await readCard();
  assert.equal(result.text, "UID: " + uid, logs());
  assert.match(result.className, /\bok\b/);
});

// The text of the live card line once it equals `text`.
const liveShows = (text) =>
  waitFor(`the live card line to show "${text}"`, () =>
    page.$eval("#live", (e, t) => e.textContent === t, text));

test("The live card shows the UID when the card is put down and clears it when lifted", async () => {
  await liveShows("UID: " + uid);
  await rig.liftCard();
  await liveShows("No card on the reader.");
  await rig.putCardBack();
  await liveShows("UID: " + uid);
  assert.match(await page.$eval("#live", (e) => e.className), /\bok\b/);
});

test("Write puts https:// and the address on the tag", async () => {
  const address = "example.com/網頁?a=1&b=2 c";
  const result = await writeLink(address);
  assert.equal(result.text, "寫入成功: https://" + address, logs());
  assert.match(result.className, /\bok\b/);
  await waitFor("the URI on the tag", () => tagUri() === "https://" + address, 5000)
    .catch(() => assert.equal(tagUri(), "https://" + address));
  if (process.env.BROWSER_TEST_SCREENSHOT) {
    await page.screenshot({ path: process.env.BROWSER_TEST_SCREENSHOT, fullPage: true });
  }
});

test("An address typed with https:// gets the prefix once; https:// alone is not written", async () => {
  const result = await writeLink("https://example.org/again");
  assert.equal(result.text, "寫入成功: https://example.org/again", logs());
  await waitFor("the URI on the tag", () => tagUri() === "https://example.org/again", 5000)
    .catch(() => assert.equal(tagUri(), "https://example.org/again"));

  const writes = processes.bridge.log().split('"/writenfc"').length;
  assert.equal((await writeLink("https://")).text, "Enter an address first.");
  // The client refuses an address with a scheme of its own: the tag would hold "https://http://...".
  for (const address of ["http://example.com/h", "https://https://example.com/h"]) {
    const refused = await writeLink(address);
    assert.match(refused.text, /^The address has a scheme of its own: the tag would hold "https:\/\/http/, address);
    assert.match(refused.className, /\berror\b/);
  }
  assert.equal(processes.bridge.log().split('"/writenfc"').length, writes, "a request went out");
  assert.equal(tagUri(), "https://example.org/again");
});

test("An address too long for the tag shows the service's error text", async () => {
  const result = await writeLink("example.com/" + "x".repeat(300));
  // 324: the TLV alone, since the terminator counts only where room is left for it.
  assert.equal(result.text, "data too long for this tag: 324 bytes, the tag holds 144", logs());
  assert.match(result.className, /\berror\b/);
  assert.equal(tagUri(), "https://example.org/again");
});

test("Read tag shows the address the tag holds", async () => {
  const result = await clickAndRead("#read-tag", "#read-tag-result");
  assert.equal(result.text, "Address: https://example.org/again", logs());
  assert.match(result.className, /\bok\b/);
});

test("With no card on the reader the page says so", async () => {
  await rig.liftCard();
  const result = await readCard();
  assert.equal(result.text, noCard);
  assert.match(result.className, /\berror\b/);

  await rig.putCardBack();
  assert.equal((await readCard()).text, "UID: " + uid);
});

test("The page's requests need no preflight; a preflighted one gets through", async () => {
  await readCard();
  await writeLink("example.com/simple");
  assert.deepEqual(optionsLines(), [], "the page's own requests were preflighted");

  // A JSON content type makes the browser preflight the request.
  const answer = await page.evaluate(async (url) => {
    const res = await fetch(url, { headers: { "Content-Type": "application/json" } });
    return { status: res.status, body: await res.json() };
  }, bridge + "/getnfcid");
  assert.deepEqual(answer, { status: 200, body: { code: 200, sid: uid } });
  const lines = await waitFor("the preflight's log line", () => optionsLines().length > 0 && optionsLines(), 5000);
  assert.equal(lines.length, 1, lines.join("\n"));
  assert.match(lines[0], /\|\s*204\s*\|.*\|\s*OPTIONS\s+"\/getnfcid"$/);
});

test("Opened as a file the page says to serve it (browsers load no module from files)", async () => {
  await page.goto("file://" + path.join(examples, "index.html"));
  await page.waitForSelector("#served:not([hidden])");
  assert.match(await page.$eval("#served", (e) => e.textContent), /Serve this page from a web server/);
  await page.goto(pageOrigin + "/index.html");
  assert.equal((await readCard()).text, "UID: " + uid, logs());
});

test("With allowed origins a page from another origin cannot write; a listed one can", async () => {
  await restartBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: listedOrigin });
  await serveExamples(8091, "127.0.0.1");
  const before = tagUri();

  // The form POST needs no preflight: it reaches the service, which refuses it
  // before any card operation, and the browser keeps the answer from the page.
  await page.goto(pageOrigin + "/index.html");
  const refused = await writeLink("example.com/not-listed");
  // The browser keeps the write's 403 from the page; the client reads why from GET /status.
  assert.equal(refused.text, "origin not allowed: " + pageOrigin, logs());
  assert.match(refused.className, /\berror\b/);
  await waitFor("the refusal in the request log", () =>
    processes.bridge.log().includes("Error #01: origin not allowed: " + pageOrigin + "\n"), 5000);
  assert.equal(tagUri(), before, "the tag was written");
  assert.ok(!processes.bridge.log().includes("data example.com/not-listed"), processes.bridge.log());

  await page.goto(listedOrigin + "/index.html");
  const written = await writeLink("example.com/listed");
  assert.equal(written.text, "寫入成功: https://example.com/listed", logs());
  await waitFor("the URI on the tag", () => tagUri() === "https://example.com/listed", 5000)
    .catch(() => assert.equal(tagUri(), "https://example.com/listed"));
  assert.equal((await readCard()).text, "UID: " + uid);

  await page.goto(pageOrigin + "/index.html");
});

test("A page from a public address reaches the service over https only with the managed policy", async () => {
  // Both pages are listed, so that what stops them is the browser and not the service.
  await restartBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: [publicHttps, publicHttp].join(",") });
  await serveExamples(8443, publicAddress, rig.publicHttpsIdentity());
  await serveExamples(8092, publicAddress);
  mountPolicyDir();

  const requests = () => processes.bridge.log().split("\n").filter((l) => /GET\s+"\/getnfcid"$/.test(l)).length;
  // Reads the UID from the page at `url` in a browser of its own; the text shown.
  async function readFrom(profile, url) {
    const browser = await launchBrowser(profile, ["--ignore-certificate-errors"]);
    try {
      browser.setDefaultTimeout(20000);
      const p = browser.pages()[0] ?? (await browser.newPage());
      await p.goto(url + "/index.html");
      await p.click("#read");
      await p.waitForFunction(() => !document.querySelector("#read").disabled);
      return await p.$eval("#read-result", (e) => e.textContent);
    } finally {
      await browser.close();
    }
  }

  let seen = requests();
  // Headless chromium shows no prompt: the request fails and the permission reads
  // "denied", which the client reports.
  assert.equal(await readFrom("no-policy", publicHttps), permissionDenied, logs());
  assert.equal(await readFrom("no-policy", publicHttp), permissionDenied, logs());
  assert.equal(requests(), seen, "a blocked request reached the service");

  fs.writeFileSync(path.join(policyDir, "nfc-bridge.json"),
    JSON.stringify({ LocalNetworkAccessAllowedForUrls: [publicHttps, publicHttp] }));
  assert.equal(await readFrom("policy", publicHttps), "UID: " + uid, logs());
  seen = requests();
  assert.equal(await readFrom("policy", publicHttp), permissionDenied, logs());
  assert.equal(requests(), seen, "a request from the plain http page reached the service");

  // The loopback policy alone (the permission's own since the split) does the same.
  fs.writeFileSync(path.join(policyDir, "nfc-bridge.json"),
    JSON.stringify({ LoopbackNetworkAllowedForUrls: [publicHttps] }));
  assert.equal(await readFrom("loopback-policy", publicHttps), "UID: " + uid, logs());

  await restartBridge();
});

test("With NFC_BRIDGE_READER matching no reader the live card says so, as Read does", async () => {
  await restartBridge({ NFC_BRIDGE_READER: "picc" });
  await page.goto(pageOrigin + "/index.html");
  const unmatched = 'No NFC reader matches "picc"';
  // A click first: the page may wait for one before it follows the card.
  const result = await readCard();
  assert.equal(result.text, unmatched, logs());
  await page.waitForFunction(
    (text) => document.querySelector("#live").textContent === text, unmatched, { timeout: 10000 });
  assert.match(await page.$eval("#live", (e) => e.className), /\berror\b/);

  await restartBridge();
  await page.goto(pageOrigin + "/index.html");
});

test("Without the service the page says it cannot reach it", async () => {
  await rig.stop("bridge");
  const result = await readCard();
  assert.equal(result.text, cannotReach);
  assert.match(result.className, /\berror\b/);
});
