// A page written for Web NFC (pages/web-nfc.html: the one import line of
// clients/js/web-nfc.js, then NDEFReader's own calls) in Debian's chromium,
// driven by playwright-core, against the real service and a virtual NTAG213;
// and the example page examples/web-nfc.html the same way. Last, as it cannot
// be undone, makeReadOnly() locks the tag (the service lists the page's
// origin), and the client's writeMessage() writes and locks a second tag in
// one tap.
//
//   node web-nfc.page.test.mjs BUILD/nfc-bridge BUILD/virtual-tag    (inside scripts/netns-run)
//
// What a write put on the tag is checked three ways: the reading the page gets
// when the card comes back, GET /ndef, and the pages the virtual tag logs as
// written (its own record of its memory), each against bytes spelled out here
// record by record rather than by the client's encoder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { chromium } from "playwright-core";
import { root, vpcdPort, chromiumPath, chromiumArgs, requireNetns, listening, makeRig } from "./rig.mjs";

const [nfcBridge, virtualTag] = process.argv.slice(2).map((p) => path.resolve(p));
const pageOrigin = "http://127.0.0.1:8090";
const uid = "04C0FFEE123456";
const serialNumber = "04:c0:ff:ee:12:34:56";

requireNetns("web-nfc.page.test.mjs");

const rig = makeRig("nfc-bridge-web-nfc-", virtualTag);
const { processes, start, logs, waitFor, inserted, tagUri } = rig;
let server, browser, context, page;

// ---- the expected bytes and readings ------------------------------------------

const utf8 = (text) => [...Buffer.from(text, "utf8")];

// One short record (payload under 256 bytes) with its header byte given whole
// (MB 80, ME 40, SR 10, IL 08, and the TNF), so that each row spells its flags out.
function record(header, type, payload, id = null) {
  const idPart = id === null ? { length: [], bytes: [] } : { length: [utf8(id).length], bytes: utf8(id) };
  return [header, utf8(type).length, payload.length, ...idPart.length, ...utf8(type), ...idPart.bytes, ...payload];
}

// A record as the page describes a reading's record (pages/web-nfc.html).
function shown(recordType, data, more = {}) {
  const view = { recordType, mediaType: null, id: null, encoding: null, lang: null, data, ...more };
  if (recordType === "smart-poster" || recordType.includes(":")) view.records ??= null;
  return view;
}

const vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nTEL:+44 20 7946 0000\r\nEND:VCARD\r\n";
const posterRecords = [
  ...record(0x91, "U", [0x04, ...utf8("example.com/poster")]),
  ...record(0x11, "T", [0x02, ...utf8("en"), ...utf8("Poster")]),
  ...record(0x51, "t", utf8("text/html")),
];
const listRecords = record(0xd1, "item", utf8("one"));

// The page's messages (pages/web-nfc.html), by name: the bytes on the tag and
// the records a reading shows.
const messages = {
  // The page's language (<html lang="de-CH">), UTF-8.
  text: {
    bytes: record(0xd1, "T", [0x05, ...utf8("de-CH"), ...utf8("Grüezi mitenand")]),
    records: [shown("text", utf8("Grüezi mitenand"), { encoding: "utf-8", lang: "de-CH" })],
  },
  // "https://" as the URI record's code 04.
  url: {
    bytes: record(0xd1, "U", [0x04, ...utf8("example.com/desk?q=1")]),
    records: [shown("url", utf8("https://example.com/desk?q=1"))],
  },
  vcard: {
    bytes: record(0xd2, "text/vcard", utf8(vcard)),
    records: [shown("mime", utf8(vcard), { mediaType: "text/vcard" })],
  },
  // The URI, a title and the type of what it points to (the local type :t).
  poster: {
    bytes: record(0xd1, "Sp", posterRecords),
    records: [shown("smart-poster", posterRecords, {
      records: [
        shown("url", utf8("https://example.com/poster")),
        shown("text", utf8("Poster"), { encoding: "utf-8", lang: "en" }),
        shown(":t", utf8("text/html")),
      ],
    })],
  },
  // Bytes with an id, and a message of a local type record.
  external: {
    bytes: [
      ...record(0x9c, "example.com:type", [0x01, 0x02, 0xff], "ext-1"),
      ...record(0x54, "example.com:list", listRecords),
    ],
    records: [
      shown("example.com:type", [0x01, 0x02, 0xff], { id: "ext-1" }),
      shown("example.com:list", listRecords, { records: [shown(":item", utf8("one"))] }),
    ],
  },
};

// ---- what the tag holds -------------------------------------------------------

// GET /ndef's answer for the tag with `serial` on the reader.
async function readTag(serial = serialNumber) {
  const answer = await (await fetch("http://127.0.0.1:8088/ndef")).json();
  assert.equal(answer.code, 200, JSON.stringify(answer));
  assert.equal(answer.serialNumber, serial);
  return answer;
}

// The message as the service reads it (GET /ndef), as bytes.
async function serviceMessage() {
  return [...Buffer.from((await readTag()).message, "base64")];
}

// The pages the tag acknowledged writing (UPDATE BINARY answered 90 00), as
// its log shows them: [page, four bytes].
function pageWrites() {
  const writes = [];
  const pattern = /^c-apdu: ff d6 00 ([0-9a-f]{2}) 04 ((?:[0-9a-f]{2} ?){4})\nr-apdu: 90 00$/gm;
  for (const [, page, data] of processes.tag.log().matchAll(pattern))
    writes.push([parseInt(page, 16), data.trim().split(" ").map((b) => parseInt(b, 16))]);
  return writes;
}

// The message in the tag's memory by its own log: the NTAG213 as it leaves
// the factory (the empty message 03 00 FE in page 4), every acknowledged page
// write on top, then the first NDEF message TLV of the data area.
function tagMessage() {
  const memory = new Array(45 * 4).fill(0);
  memory.splice(16, 3, 0x03, 0x00, 0xfe);
  for (const [page, data] of pageWrites()) memory.splice(page * 4, 4, ...data);
  for (let at = 16; at < memory.length;) {
    const tag = memory[at];
    if (tag === 0x00) { ++at; continue; }
    if (tag === 0xfe) break;
    const long = memory[at + 1] === 0xff;
    const length = long ? (memory[at + 2] << 8) | memory[at + 3] : memory[at + 1];
    const start = at + (long ? 4 : 2);
    if (tag === 0x03) return memory.slice(start, start + length);
    at = start + length;
  }
  return null;
}

// The three views of the tag agree with `name`'s bytes (`what` names the case).
async function holds(name, what) {
  const { bytes } = messages[name];
  assert.deepEqual(await serviceMessage(), bytes, `${what}: GET /ndef`);
  assert.deepEqual(tagMessage(), bytes, `${what}: the tag's memory\n${logs()}`);
}

// ---- the page -----------------------------------------------------------------

const readings = () => page.evaluate(() => window.readings);
const readingCount = async () => (await readings()).length;

// Waits for the reading after `count` and gives it.
async function readingAfter(count) {
  await waitFor(`reading ${count + 1}`, async () => (await readingCount()) > count);
  return (await readings())[count];
}

async function writeState(key) {
  return page.evaluate((k) => window.writes[k], key);
}

// Waits until the write `key` has ended and gives how.
async function writeEnded(key) {
  await waitFor(`the write "${key}" to end`, async () => (await writeState(key)).state !== "pending");
  return writeState(key);
}

// The write `key` is still waiting for a tag after a moment.
async function stillWaiting(key) {
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await writeState(key), { state: "pending" }, `the write "${key}" waits for a tag`);
}

// The test's pages, the example pages and the client's modules, each from
// where it lies in the repository.
function serve(port, host) {
  const dirs = { "/clients/js/": root, "/pages/": path.join(root, "tests/browser"), "/examples/": root };
  const server = http.createServer((req, res) => {
    const pathname = path.posix.normalize(new URL(req.url, "http://x").pathname);
    const prefix = Object.keys(dirs).find((p) => pathname.startsWith(p));
    const name = prefix && path.join(dirs[prefix], pathname);
    if (!name || !fs.existsSync(name) || !fs.statSync(name).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const type = name.endsWith(".js") ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
    res.writeHead(200, { "Content-Type": type }).end(fs.readFileSync(name));
  });
  return new Promise((resolve) => server.listen(port, host, () => resolve(server)));
}

// The service, started again with `env`: the page's origin listed by name
// unless told otherwise, as making a tag read-only needs.
async function startBridge(env = { NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin }) {
  if (processes.bridge) await rig.stop("bridge");
  start("bridge", nfcBridge, [], env);
  await waitFor("nfc-bridge on port 8088", () => listening(8088));
}

before(async () => {
  await rig.startReader(uid);
  await startBridge();
  await waitFor("the card on the reader", () => inserted() === 1);
  server = await serve(8090, "127.0.0.1");
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  context = await browser.newContext();
  context.setDefaultTimeout(20000);
  page = await context.newPage();
  page.on("console", (m) => console.log(`page: ${m.text()}`));
  await page.goto(`${pageOrigin}/pages/web-nfc.html`);
  await page.waitForFunction(() => typeof window.write === "function" && typeof NDEFReader === "function");
});

after(async () => {
  await browser?.close();
  server?.close();
  await rig.stopAll();
});

test("scan(): a reading of the tag lying on the reader, its serial number and its records (none on a new NTAG)", async () => {
  assert.equal(await page.evaluate(() => typeof NDEFReadingEvent), "function", "web-nfc.js installed the classes");
  await page.evaluate(() => window.scan());
  assert.deepEqual(await readingAfter(0), { serialNumber, records: [] }, logs());
  assert.deepEqual(await serviceMessage(), []);
});

test("write() to the card lying there, overwrite: false on an empty tag; read back after the card comes back", async () => {
  const before = await readingCount();
  await page.evaluate(() => window.write("first", "text", { overwrite: false }));
  assert.deepEqual(await writeEnded("first"), { state: "written" }, logs());
  await holds("text", "written at once");
  assert.equal(await readingCount(), before, "no reading without a new placement");
  await rig.liftCard();
  await rig.putCardBack();
  assert.deepEqual(await readingAfter(before), { serialNumber, records: messages.text.records }, logs());
});

// The service keeps the reading of a placement for streams that connect while
// the card lies there; a write to that card drops it, so another tab scanning
// then gets the message written, not the one before.
test("another tab's scan() after a write to the card lying there gets the message written", async () => {
    await page.evaluate(() => window.write("seen", "vcard"));
    assert.deepEqual(await writeEnded("seen"), { state: "written" }, logs());
    await holds("vcard", "written at once");
    const tab = await context.newPage();
    try {
      await tab.goto(`${pageOrigin}/pages/web-nfc.html`);
      await tab.waitForFunction(() => typeof window.scanOnce === "function");
      assert.deepEqual(await tab.evaluate(() => window.scanOnce()), { serialNumber, records: messages.vcard.records });
    } finally {
      await tab.close();
    }
  });

test("write() of each record type on the next tap, read back from the reading that follows it", async () => {
  const rows = ["url", "vcard", "poster", "external"];
  for (const name of rows) {
    await rig.liftCard();
    await page.evaluate((n) => window.write(n, n), name);
    await stillWaiting(name);
    const before = await readingCount();
    await rig.putCardBack();
    assert.deepEqual(await writeEnded(name), { state: "written" }, `${name}\n${logs()}`);
    assert.deepEqual(await readingAfter(before), { serialNumber, records: messages[name].records }, name);
    await holds(name, name);
    if (name === "url") assert.equal(tagUri(), "https://example.com/desk?q=1", "the tag's own decoder");
  }
});

test("overwrite: false on a tag with records: NotAllowedError, and the tag as it was", async () => {
  const writes = pageWrites().length;
  await rig.liftCard();
  await page.evaluate(() => window.write("kept", "text", { overwrite: false }));
  await stillWaiting("kept");
  const before = await readingCount();
  await rig.putCardBack();
  assert.deepEqual(await writeEnded("kept"), {
    state: "rejected", name: "NotAllowedError", message: "tag holds a message", sameReason: false,
  });
  assert.deepEqual(await readingAfter(before), { serialNumber, records: messages.external.records });
  assert.equal(pageWrites().length, writes, "no page written");
  await holds("external", "after the refusal");
});

test("an aborted write() rejects with the signal's reason and writes nothing, also when a card comes later", async () => {
  const writes = pageWrites().length;
  await rig.liftCard();
  await page.evaluate(() => window.write("aborted", "url"));
  await stillWaiting("aborted");
  await page.evaluate(() => window.abort("aborted"));
  const ended = await writeEnded("aborted");
  assert.equal(ended.name, "AbortError", JSON.stringify(ended));
  assert.equal(ended.sameReason, true, "the signal's reason itself");
  // The service saw the request go before the card comes.
  await waitFor("the service to drop the write", () =>
    processes.bridge.log().includes("client left while the write waited for a tag"));

  const before = await readingCount();
  await rig.putCardBack();
  assert.deepEqual(await readingAfter(before), { serialNumber, records: messages.external.records });
  assert.equal(pageWrites().length, writes, "no page written");
  await holds("external", "after the abort");

  // The placement is still unused: the next write goes to the card lying there at once.
  await page.evaluate(() => window.write("after", "url"));
  assert.deepEqual(await writeEnded("after"), { state: "written" }, logs());
  await holds("url", "the write after the abort");
});

test("examples/web-nfc.html: Write on the next tap and its reading; the docs list the page as it is", async () => {
  const example = await context.newPage();
  const items = () => example.$$eval("#out li", (list) => list.map((li) => li.textContent).join("\n"));
  const says = (text) => waitFor(`the example page to say "${text}"`, async () => (await items()).includes(text));
  try {
    await rig.liftCard();
    await example.goto(`${pageOrigin}/examples/web-nfc.html`);
    await example.click("#scan");
    await says("Put a tag on the reader.");
    await example.click("#write");
    await says("Put a tag on the reader to write it.");
    await new Promise((r) => setTimeout(r, 500));
    assert.doesNotMatch(await items(), /Written\.|Error/, "the write waits for a tag");
    await rig.putCardBack();
    await says("Written.");
    await says(`Tag ${serialNumber}, 2 record(s)\nhttps://example.com/\nExample`);
    assert.deepEqual(await serviceMessage(), [
      ...record(0x91, "U", [0x04, ...utf8("example.com/")]),
      ...record(0x51, "T", [0x02, ...utf8("en"), ...utf8("Example")]),
    ]);
  } finally {
    await example.close();
  }

  // docs/web-pages.md's "An example page" lists the file, indented as a code block.
  const docs = fs.readFileSync(path.join(root, "docs/web-pages.md"), "utf8");
  const section = docs.slice(docs.indexOf("### An example page"), docs.indexOf("## The permission prompt"));
  const listing = section.split("\n").filter((line, i, lines) =>
    line.startsWith("    ") || (line === "" && lines[i - 1]?.startsWith("    ") && lines[i + 1]?.startsWith("    ")));
  const file = fs.readFileSync(path.join(root, "examples/web-nfc.html"), "utf8");
  assert.equal(listing.map((line) => line.slice(4)).join("\n") + "\n", file);
});

// ---- making a tag read-only: last, as it cannot be undone ------------------------

// The rows are refused before the card: the tag lying on the reader stays
// writable, and the tag's log shows no page written.
test("makeReadOnly() is NotAllowedError unless the service lists the page's origin by name; the tag stays writable", async () => {
  const other = "http://localhost:8090";
  const rows = [
    // [name, the service's environment, the page's origin]
    ["every origin may use the reader (the default), none may lock", {}, pageOrigin],
    ["an origin the list leaves out", { NFC_BRIDGE_ALLOWED_ORIGINS: pageOrigin }, other],
  ];
  const writes = pageWrites().length;
  try {
    for (const [name, env, origin] of rows) {
      await startBridge(env);
      const tab = await context.newPage();
      try {
        await tab.goto(`${origin}/pages/web-nfc.html`);
        await tab.waitForFunction(() => typeof window.makeReadOnly === "function");
        await tab.evaluate(() => window.makeReadOnly("refused"));
        await waitFor(`${name}: the refusal`, () => tab.evaluate(() => window.writes.refused.state !== "pending"));
        assert.deepEqual(await tab.evaluate(() => window.writes.refused), {
          state: "rejected", name: "NotAllowedError", message: `origin not allowed: ${origin}`, sameReason: false,
        }, name);
      } finally {
        await tab.close();
      }
      assert.equal((await readTag()).tag.writable, true, name);
      assert.equal(pageWrites().length, writes, `${name}: a page written`);
    }
  } finally {
    await startBridge();
  }
});

test("an aborted makeReadOnly() rejects with the signal's reason and locks nothing, also when a card comes later", async () => {
  const writes = pageWrites().length;
  const left = processes.bridge.log().split("client left while the write waited for a tag").length;
  await rig.liftCard();
  await page.evaluate(() => window.makeReadOnly("aborted lock"));
  await stillWaiting("aborted lock");
  await page.evaluate(() => window.abort("aborted lock"));
  const ended = await writeEnded("aborted lock");
  assert.equal(ended.name, "AbortError", JSON.stringify(ended));
  assert.equal(ended.sameReason, true, "the signal's reason itself");
  await waitFor("the service to drop the lock", () =>
    processes.bridge.log().split("client left while the write waited for a tag").length > left);
  await rig.putCardBack();
  assert.equal((await readTag()).tag.writable, true);
  assert.equal(pageWrites().length, writes, "no page written");
});

test("makeReadOnly() on the next tap: the tag read-only for good, write() then NotSupportedError, the message kept", async () => {
  const message = await serviceMessage();
  const writes = pageWrites().length;
  await rig.liftCard();
  await page.evaluate(() => window.makeReadOnly("lock"));
  await stillWaiting("lock");
  await rig.putCardBack();
  assert.deepEqual(await writeEnded("lock"), { state: "locked" }, logs());

  const answer = await readTag();
  assert.equal(answer.tag.writable, false);
  assert.deepEqual([...Buffer.from(answer.message, "base64")], message, "the message as it was");
  // The lock as the tag logged it: the container's write access (page 3),
  // the static lock bytes (page 2), the dynamic lock bytes of an NTAG213 (page
  // 40, 28h) and its CFGLCK (page 42, 2Ah).
  const locked = pageWrites().slice(writes);
  assert.deepEqual(locked.map(([p]) => p), [3, 2, 40, 42], logs());
  assert.equal(locked[0][1][3], 0x0f, "the container's write access F");
  assert.deepEqual(locked[1][1].slice(2), [0xff, 0xff], "every static lock bit");

  // The lock took this placement: write() waits for the next, which it refuses.
  const before = await readingCount();
  await rig.liftCard();
  await page.evaluate(() => window.write("after the lock", "url"));
  await stillWaiting("after the lock");
  await rig.putCardBack();
  assert.deepEqual(await writeEnded("after the lock"), {
    state: "rejected", name: "NotSupportedError", message: "tag is read-only", sameReason: false,
  });
  const reading = await readingAfter(before);
  assert.equal(reading.serialNumber, serialNumber);
  assert.deepEqual(await serviceMessage(), message, "nothing written after the lock");
  assert.equal(pageWrites().length, writes + locked.length, "no page written after the lock");

  // Locking a locked tag again writes nothing and succeeds.
  await rig.liftCard();
  await page.evaluate(() => window.makeReadOnly("again"));
  await rig.putCardBack();
  assert.deepEqual(await writeEnded("again"), { state: "locked" }, logs());
  assert.equal(pageWrites().length, writes + locked.length, "a page written to a locked tag");
});

test("the client's writeMessage() with readOnly writes a new tag and locks it in one tap", async () => {
  // A second tag in place of the locked one.
  const secondUid = "04BEEF00112233";
  await rig.stop("tag");
  const insertions = inserted();
  start("tag", virtualTag, ["--port", String(vpcdPort), "--uid", secondUid, "--state", `${rig.state}.second`]);
  await waitFor("the second tag on the reader", () => inserted() > insertions);

  const written = await page.evaluate(async () => {
    const { NfcBridge } = await import("/clients/js/nfc-bridge.js");
    const message = { records: [{ recordType: "url", data: "https://example.com/desk?q=1" }] };
    try {
      return { serialNumber: await new NfcBridge().writeMessage(message, { readOnly: true, overwrite: false, wait: 30 }) };
    } catch (error) {
      return { code: error.code, message: error.message };
    }
  });
  const secondSerial = "04:be:ef:00:11:22:33";
  assert.deepEqual(written, { serialNumber: secondSerial }, logs());
  const answer = await readTag(secondSerial);
  assert.deepEqual([...Buffer.from(answer.message, "base64")], messages.url.bytes);
  assert.equal(answer.tag.writable, false);
  // The message, then the lock, in one card session: the lock's pages last.
  assert.deepEqual(pageWrites().slice(-4).map(([p]) => p), [3, 2, 40, 42], logs());
});
