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
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const [nfcBridge, virtualTag] = process.argv.slice(2).map((p) => path.resolve(p));
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const vpcdDriver = path.join(root, ".deps/vpcd/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8");
const vpcdPort = 0x8c7b;
const publicAddress = "192.0.2.1";
const pageOrigin = `https://${publicAddress}:8443`;
const uid = "04C0FFEE123456";
const reader = "Virtual PCD 00 00";

if (!process.env.NETNS_RUN) {
  console.error("client.page.test.mjs: run it inside scripts/netns-run (it starts its own pcscd)");
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "nfc-bridge-client-"));
const state = path.join(work, "tag.state");
const processes = {};
let started = 0;
let server, browser, context, page, cdp;
let version; // as nfc-bridge --version prints it
let browserContextId; // the page's, for Browser.setPermission

function start(name, program, args, env = {}) {
  const log = path.join(work, `${name}-${++started}.log`);
  const fd = fs.openSync(log, "w");
  const child = spawn(program, args, { stdio: ["ignore", fd, fd], env: { ...process.env, ...env } });
  fs.closeSync(fd);
  child.exited = new Promise((resolve) => child.on("exit", resolve));
  child.log = () => fs.readFileSync(log, "utf8");
  processes[name] = child;
  return child;
}

const logs = () => Object.entries(processes).map(([n, p]) => `---- ${n} ----\n${p.log()}`).join("\n");

async function waitFor(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}\n${logs()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function listening(port, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.on("connect", () => { s.destroy(); resolve(true); });
    s.on("error", () => resolve(false));
  });
}

const pcscdSaw = (event) => processes.pcscd.log().split(`${event} ${reader}`).length - 1;
const inserted = () => pcscdSaw("Card inserted into");
const removed = () => pcscdSaw("Card Removed From");

function tagUri() {
  try {
    return execFileSync(virtualTag, ["--show", state], { encoding: "utf8" }).trim();
  } catch {
    return null;
  }
}

async function stopBridge() {
  const old = processes.bridge;
  if (old.exitCode === null && old.signalCode === null) {
    old.kill("SIGTERM");
    await old.exited;
  }
}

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
  fs.mkdirSync(path.join(work, "reader.conf.d"));
  fs.writeFileSync(path.join(work, "reader.conf.d/vpcd"),
    `FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x${vpcdPort.toString(16)}\n` +
      `LIBPATH ${vpcdDriver}\nCHANNELID 0x${vpcdPort.toString(16)}\n`);
  start("pcscd", "/usr/sbin/pcscd", ["--foreground", "--info", "--config", path.join(work, "reader.conf.d")]);
  await waitFor("pcscd", async () => fs.existsSync("/run/pcscd/pcscd.comm") && (await listening(vpcdPort)));
  start("tag", virtualTag, ["--port", String(vpcdPort), "--uid", uid, "--state", state]);
  start("bridge", nfcBridge, ["--version"]);
  await processes.bridge.exited;
  version = processes.bridge.log().trim().replace(/^nfc-bridge /, "");
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin });
  await waitFor("the card on the reader", () => inserted() === 1);

  execFileSync("ip", ["addr", "add", `${publicAddress}/32`, "dev", "lo"]);
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${publicAddress}`,
    "-addext", `subjectAltName=IP:${publicAddress}`,
    "-keyout", path.join(work, "key.pem"), "-out", path.join(work, "cert.pem"),
  ], { stdio: "ignore" });
  server = https.createServer({ key: fs.readFileSync(path.join(work, "key.pem")), cert: fs.readFileSync(path.join(work, "cert.pem")) },
    (req, res) => {
      const pathname = new URL(req.url, "https://x").pathname;
      if (pathname === "/clients/js/nfc-bridge.js")
        res.writeHead(200, { "Content-Type": "text/javascript" }).end(fs.readFileSync(path.join(root, pathname)));
      else res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(pageHtml);
    });
  await new Promise((resolve) => server.listen(8443, publicAddress, resolve));

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-quic", "--ignore-certificate-errors"],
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
  for (const p of Object.values(processes).reverse()) {
    if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
    await p.exited;
  }
  fs.rmSync(work, { recursive: true, force: true });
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
  const [insertions, removals] = [inserted(), removed()];
  processes.tag.kill("SIGUSR1");
  await waitFor("the card lifted", () => removed() > removals);
  await sees("removed");
  processes.tag.kill("SIGUSR2");
  await waitFor("the card back", () => inserted() > insertions);
  await sees(`card ${uid}`);
  await stopBridge();
  await sees("error SERVICE_UNREACHABLE");
  await startBridge({ NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin });
  await sees(`readers 2, card ${uid}`);
  await page.evaluate(() => window.stream.close());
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
