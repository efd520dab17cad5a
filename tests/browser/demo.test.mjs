// scripts/demo (what `make demo` runs) as a person meets it: the one http://
// address it prints opens a working example page in Debian's chromium; Ctrl+C
// stops it with the service's own "stopped by SIGINT" line and status 0; a tag
// that cannot start stops it with the reason instead of leaving every route at
// "no card".
//
//   node demo.test.mjs BUILD/nfc-bridge BUILD/virtual-tag    (inside scripts/netns-run)
//
// The demo runs in a process group of its own, as under a terminal: Ctrl+C is
// a SIGINT to that whole group.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { root, chromiumPath, chromiumArgs, requireNetns, listening } from "./rig.mjs";

const [nfcBridge, virtualTag] = process.argv.slice(2).map((p) => path.resolve(p));
const build = path.dirname(nfcBridge);
const demoScript = path.join(root, "scripts/demo");
const uid = "04A22B6A3C5D80"; // the demo's tag

requireNetns("demo.test.mjs");
assert.equal(path.dirname(virtualTag), build, "the demo takes one build directory with both programs");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "nfc-bridge-demo-test-"));
let browser;
let demo; // the demo of the first tests, running until Ctrl+C

// scripts/demo with `args` and the build directory `dir`, its output collected.
function startDemo(args, dir = build) {
  const child = spawn(demoScript, [...args, dir], { detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  child.output = () => output;
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

async function waitFor(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}\n${demo?.output() ?? ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Resolves with how `child` ended, or fails after `ms`.
function ended(child, ms) {
  let timer;
  return Promise.race([
    child.exited.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`still running after ${ms} ms:\n${child.output()}`)), ms);
    }),
  ]);
}

before(async () => {
  demo = startDemo([]);
  await waitFor("the demo's banner and the service", async () =>
    demo.output().includes("The service's console follows") && (await listening(8088)));
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close();
  if (demo && demo.exitCode === null && demo.signalCode === null) {
    process.kill(-demo.pid, "SIGTERM");
    await demo.exited;
  }
  fs.rmSync(work, { recursive: true, force: true });
});

test("the one http:// address the demo prints opens a working example page", async () => {
  const addresses = [...new Set(demo.output().match(/http:\/\/\S+/g))];
  assert.equal(addresses.length, 1, demo.output());
  assert.match(addresses[0], /^http:\/\/127\.0\.0\.1:\d+\/examples\/index\.html$/);

  const page = await browser.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(addresses[0]);
  await page.click("#read");
  await page.waitForFunction(() => !document.querySelector("#read").disabled);
  assert.equal(await page.$eval("#read-result", (e) => e.textContent), "UID: " + uid, demo.output());
  assert.ok(await page.$eval("#served", (e) => e.hidden), "the page says to serve it");
  // After the click the page follows the card.
  await page.waitForFunction((t) => document.querySelector("#live").textContent === t, "UID: " + uid);

  await page.fill("#url", "example.com/from-the-demo");
  await page.click("#write button");
  await page.waitForFunction(() => !document.querySelector("#write button").disabled);
  assert.equal(await page.$eval("#write-result", (e) => e.textContent), "寫入成功: https://example.com/from-the-demo");
  // What the tag holds, by the command the demo prints.
  const state = demo.output().match(/virtual-tag --show (\S+)/)[1];
  assert.equal(execFileSync(virtualTag, ["--show", state], { encoding: "utf8" }).trim(), "https://example.com/from-the-demo");
  await page.close();
});

test("Ctrl+C stops the service with its own line, then the rest, and the demo ends with 0", async () => {
  const vpcdPort = Number(demo.output().match(/vpcd on port (\d+)/)[1]);
  const pagePort = Number(demo.output().match(/http:\/\/127\.0\.0\.1:(\d+)\//)[1]);
  process.kill(-demo.pid, "SIGINT");
  assert.deepEqual(await ended(demo, 20000), { code: 0, signal: null }, demo.output());
  const output = demo.output();
  assert.match(output, /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d stopped by SIGINT$/m, output);
  assert.match(output, /stopped by SIGINT\n[^]*demo: stopped \(service, virtual tag, pcscd, page server\)\n$/, output);
  for (const port of [8088, vpcdPort, pagePort]) assert.equal(await listening(port), false, `port ${port} still open`);
});

test("a tag that cannot start stops the demo with its reason, before the service starts", async () => {
  // A stand-in virtual-tag that accepts its options but ends at start, as a tag
  // that loses its reader would.
  const broken = path.join(work, "broken-build");
  fs.mkdirSync(broken);
  fs.symlinkSync(nfcBridge, path.join(broken, "nfc-bridge"));
  fs.writeFileSync(path.join(broken, "virtual-tag"),
    '#!/bin/sh\nfor a; do [ "$a" = --help ] && exit 0; done\necho "virtual-tag: cannot reach the reader" >&2\nexit 1\n',
    { mode: 0o755 });

  const rows = [
    // [name, demo options, build directory, status, what it says]
    ["ultralight with a Lock Control TLV", ["--tag", "ultralight", "--lock-control"], build, 2,
      /^demo: virtual-tag: ultralight has no dynamic lock bytes for --lock-control\n$/],
    ["a Type 4 tag with a Lock Control TLV", ["--tag", "type4", "--lock-control"], build, 2,
      /^demo: virtual-tag: type4 has no dynamic lock bytes for --lock-control\n$/],
    ["MIFARE Classic with a Lock Control TLV", ["--tag", "classic-1k", "--lock-control"], build, 2,
      /^demo: virtual-tag: classic-1k has no dynamic lock bytes for --lock-control\n$/],
    ["a tag that ends at start", [], broken, 1,
      /demo: the virtual tag did not start; its log:\nvirtual-tag: cannot reach the reader\n[^]*demo: stopped/],
  ];
  for (const [name, args, dir, status, says] of rows) {
    const child = startDemo(args, dir);
    assert.deepEqual(await ended(child, 20000), { code: status, signal: null }, `${name}:\n${child.output()}`);
    assert.match(child.output(), says, name);
    assert.doesNotMatch(child.output(), /lies on the reader|Listening and serving/, name);
    assert.equal(await listening(8088), false, name);
  }
});
