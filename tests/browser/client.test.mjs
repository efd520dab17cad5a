// The JavaScript client's pure parts under Node's test runner: its error table
// against the README's, the parsing of GET /events, the reconnect timing; what
// `npm pack` puts in the package; its declarations under the TypeScript
// compiler (web-nfc.test.mjs tests the Web NFC classes).
//
//   node --test client.test.mjs        (after ./install-deps)
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  NfcBridge,
  NfcBridgeError,
  PAGE_ERRORS,
  SERVICE_ERRORS,
  errorCode,
  parseEvent,
  reconnectDelay,
} from "../../clients/js/nfc-bridge.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const client = path.join(root, "clients/js");

// The rows of the README's error table (under "On failure the object carries
// `error` instead"): the texts in backticks of each row's first cell.
function readmeErrorRows() {
  const lines = fs.readFileSync(path.join(root, "README.md"), "utf8").split("\n");
  const start = lines.findIndex((l) => l.startsWith("On failure the object carries `error`"));
  assert.ok(start >= 0, "the README's error table is gone");
  const table = lines.slice(start + 1).filter((l, i, all) => all.slice(0, i + 1).every((x) => x === "" || x.startsWith("|")));
  const rows = table.filter((l) => l.startsWith("|")).slice(2); // header and separator
  return rows.map((row) => [...row.split("|")[1].matchAll(/`([^`]+)`/g)].map((m) => m[1]));
}

// A text as the service would send it for a README form: placeholders filled in.
function instance(form) {
  return form
    // 8010000C and 80100069 are NO_CARD's (see below): another code stands for the row.
    .replace("error(…): …", "error(8010001d): Service not available.")
    .replace(/\bVALUE\b/, "picc")
    .replace(/\bORIGIN\b/, "https://evil.example")
    .replace(/\bHOST\b/, "rebind.example")
    .replace(/\bXX\b/g, "6A")
    .replace(/\bYY\b/, "82")
    .replace(/\b[NMPL]\b/g, "20")
    .replace(/\bS\b/, "600")
    .replace(/\bWHAT\b/, "record past the message end")
    .replace(/\bT\b/, "Sp");
}

test("the client has one code for each row of the README's error table, in its order", () => {
  const rows = readmeErrorRows();
  assert.deepEqual(
    SERVICE_ERRORS.map((row) => row.texts),
    rows,
    "README.md's error table and SERVICE_ERRORS in clients/js/nfc-bridge.js differ: add the row to both",
  );
  const codes = SERVICE_ERRORS.map((row) => row.code);
  assert.equal(new Set(codes).size, codes.length, "a code used twice");
  for (const code of Object.values(PAGE_ERRORS)) assert.ok(!codes.includes(code), code);
});

test("each error text as the service sends it gets its row's code", () => {
  for (const row of SERVICE_ERRORS) {
    for (const form of row.texts) {
      const text = instance(form);
      assert.equal(errorCode(text), row.code, `${form} sent as ${text}`);
    }
  }
  assert.equal(errorCode("something new"), "UNKNOWN_ERROR");
  assert.equal(errorCode('No NFC reader matches "a "quoted" name"'), "READER_NOT_MATCHED");
});

test("events of GET /events as the README shows them", () => {
  const rows = [
    ["card", '{"reader":"Virtual PCD 00 00","sid":"04A22B6A3C5D80"}',
      { type: "card", reader: "Virtual PCD 00 00", uid: "04A22B6A3C5D80" }],
    ["removed", '{"reader":"Virtual PCD 00 00"}', { type: "removed", reader: "Virtual PCD 00 00" }],
    ["readers", '{"readers":["Virtual PCD 00 00","Virtual PCD 00 01"]}',
      { type: "readers", readers: ["Virtual PCD 00 00", "Virtual PCD 00 01"] }],
    ["readers", '{"readers":[]}', { type: "readers", readers: [] }],
    ["other event", "{}", null],
    ["card", "not json", null],
    ["card", '{"reader":"R"}', null],
    ["readers", '{"readers":"R"}', null],
    ["removed", "null", null],
  ];
  for (const [type, data, expected] of rows) assert.deepEqual(parseEvent(type, data), expected, `${type} ${data}`);

  const failed = parseEvent("card", '{"error":"scard: error(80100069): The smart card has been removed.","reader":"R","sid":""}');
  assert.equal(failed.uid, "");
  assert.ok(failed.error instanceof NfcBridgeError);
  assert.equal(failed.error.code, "NO_CARD");
  assert.equal(failed.error.message, "scard: error(80100069): The smart card has been removed.");

  // Readers listed, none the one NFC_BRIDGE_READER names: the routes' error, no reader.
  const unmatched = parseEvent("card", '{"error":"No NFC reader matches \\"picc\\"","reader":"","sid":""}');
  assert.equal(unmatched.reader, "");
  assert.equal(unmatched.uid, "");
  assert.equal(unmatched.error.code, "READER_NOT_MATCHED");
  assert.equal(unmatched.error.message, 'No NFC reader matches "picc"');
});

test("reconnect delays double from the first up to the longest", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6].map((n) => reconnectDelay(n)), [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  assert.deepEqual([0, 1, 2, 3].map((n) => reconnectDelay(n, { first: 250, max: 1000 })), [250, 500, 1000, 1000]);
});

// A stand-in EventSource that records its instances.
class FakeEventSource {
  static opened = [];
  constructor(url) {
    this.url = url;
    this.listeners = {};
    this.closed = false;
    FakeEventSource.opened.push(this);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  emit(type, data) {
    for (const fn of this.listeners[type] ?? []) fn({ data });
  }
  close() {
    this.closed = true;
  }
}

test("the event stream opens again after a failure, with growing delays, until closed", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  FakeEventSource.opened = [];
  const unreachable = () => Promise.reject(new TypeError("Failed to fetch"));
  const bridge = new NfcBridge({ fetch: unreachable, EventSource: FakeEventSource, permissions: null });
  const seen = [];
  const stream = bridge.events({
    onCard: (e) => seen.push(e.uid),
    onOpen: () => seen.push("open"),
    onError: (e) => seen.push(e.code),
  });
  const latest = () => FakeEventSource.opened.at(-1);
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  assert.equal(latest().url, "http://127.0.0.1:8088/events");

  // Two failures in a row: 1 s, then 2 s.
  latest().onerror();
  await settle();
  assert.deepEqual(seen, ["SERVICE_UNREACHABLE"]);
  t.mock.timers.tick(999);
  assert.equal(FakeEventSource.opened.length, 1);
  t.mock.timers.tick(1);
  assert.equal(FakeEventSource.opened.length, 2);
  assert.ok(FakeEventSource.opened[0].closed);
  latest().onerror();
  await settle();
  t.mock.timers.tick(1999);
  assert.equal(FakeEventSource.opened.length, 2);
  t.mock.timers.tick(1);
  assert.equal(FakeEventSource.opened.length, 3);

  // Open again (the service is back): the events come, and the delays start over.
  latest().onopen();
  latest().emit("card", '{"reader":"R","sid":"04A2"}');
  latest().onerror();
  await settle();
  t.mock.timers.tick(1000);
  assert.equal(FakeEventSource.opened.length, 4);
  assert.deepEqual(seen, ["SERVICE_UNREACHABLE", "SERVICE_UNREACHABLE", "open", "04A2", "SERVICE_UNREACHABLE"]);

  // Closed while a reconnect waits: nothing opens any more.
  latest().onerror();
  await settle();
  stream.close();
  t.mock.timers.tick(60000);
  assert.equal(FakeEventSource.opened.length, 4);
});

test("a failed request is diagnosed through GET /status", async () => {
  const answer = (status, body) => ({ status, json: async () => body });
  const rows = [
    ["service not running", () => Promise.reject(new TypeError("Failed to fetch")), "prompt", "SERVICE_UNREACHABLE"],
    ["permission denied", () => Promise.reject(new TypeError("Failed to fetch")), "denied", "PERMISSION_DENIED"],
    ["origin not allowed", async (url) => {
      if (url.endsWith("/getnfcid")) throw new TypeError("Failed to fetch"); // the 403 without CORS headers
      return answer(403, { code: 403, error: "origin not allowed: https://app.example" });
    }, "granted", "ORIGIN_NOT_ALLOWED"],
  ];
  for (const [name, fetch, state, code] of rows) {
    const permissions = { query: async ({ name: n }) => (n === "loopback-network" ? { state } : Promise.reject(new TypeError())) };
    const bridge = new NfcBridge({ fetch, permissions });
    await assert.rejects(bridge.readUid(), (e) => e instanceof NfcBridgeError && e.code === code, name);
  }
  const bridge = new NfcBridge({ fetch: async () => answer(200, { code: 500, error: "請將卡片放置讀卡機上" }) });
  await assert.rejects(bridge.readUid(), { name: "NfcBridgeError", code: "NO_CARD", message: "請將卡片放置讀卡機上" });
});

// A stand-in fetch that answers every request with the service's reply `body`
// and records the requests.
function answering(body) {
  const requests = [];
  const fetch = async (url, init = {}) => {
    requests.push({ url, body: init.body ? String(init.body) : undefined });
    return { status: 200, json: async () => body };
  };
  return { fetch, requests };
}

test("the PC/SC texts that mean no card give NO_CARD from every call, the service's text kept", async () => {
  const rows = [
    ["no smart card", "scard: error(8010000c): No smart card inserted.", "NO_CARD"],
    ["card removed", "scard: error(80100069): The smart card has been removed.", "NO_CARD"],
    ["the UID read's own text", "請將卡片放置讀卡機上", "NO_CARD"],
    ["another PC/SC failure", "scard: error(8010001d): Service not available.", "PCSC_ERROR"],
    ["a card that answers but is not ready", "scard: error(80100066): The smart card is not responding to a reset.", "PCSC_ERROR"],
  ];
  for (const [name, text, code] of rows) {
    const bridge = new NfcBridge({ fetch: answering({ code: 500, error: text }).fetch });
    for (const [call, run] of [["readUid", () => bridge.readUid()], ["read", () => bridge.read()],
      ["write", () => bridge.write("example.com/x")]]) {
      await assert.rejects(run(), { name: "NfcBridgeError", code, message: text, status: 200 }, `${name}: ${call}()`);
    }
  }
});

test("write() refuses an address that would leave a broken link, before any request", async () => {
  const rows = [
    // [name, address, what the service is sent as data (null: refused)]
    ["empty", "", null],
    ["blank", "  ", null],
    ["https:// alone", "https://", null],
    ["plain http", "http://example.com/h", null],
    ["https twice", "https://https://example.com/h", null],
    ["HTTP in capitals", "HTTP://example.com/h", null],
    ["another scheme", "ftp://example.com/f", null],
    ["host and port", "example.com:8080/x", "example.com:8080/x"],
    ["https, host and port", "https://example.com:8080/x", "example.com:8080/x"],
    ["a colon later in the path", "example.com/a?u=http://b", "example.com/a?u=http://b"],
    ["no scheme", "example.com/x", "example.com/x"],
  ];
  for (const [name, address, sent] of rows) {
    const { fetch, requests } = answering({ code: 200, msg: "寫入成功" });
    const bridge = new NfcBridge({ fetch });
    if (sent === null) {
      await assert.rejects(bridge.write(address), (e) => e instanceof NfcBridgeError && e.code === "INVALID_ADDRESS" &&
        e.status === undefined, name);
      assert.deepEqual(requests, [], `${name}: a request went out`);
    } else {
      assert.equal(await bridge.write(address), "寫入成功", name);
      assert.deepEqual(requests, [{ url: "http://127.0.0.1:8088/writenfc", body: new URLSearchParams({ data: sent }).toString() }], name);
    }
  }
  await assert.rejects(new NfcBridge({ fetch: answering({}).fetch }).write("http://example.com/h"), {
    message: 'The address has a scheme of its own: the tag would hold "https://http://example.com/h". Give it without "http://".',
  });
  await assert.rejects(new NfcBridge({ fetch: answering({}).fetch }).write(""), {
    message: 'No address to write: the tag would hold "https://" alone.',
  });
});

// ---- writeMessage(): any NDEF message, and write-and-lock in one tap ----

// A stand-in fetch that answers POST /ndef with `reply(request)` ({ status, body },
// or a thrown error; HANG: only an abort ends it) and GET /status with { code: 200 }.
const HANG = Symbol("hang");
function ndefService(reply) {
  const requests = [];
  const fetch = async (url, init = {}) => {
    const request = { url, method: init.method ?? "GET", headers: init.headers ?? {}, body: init.body, signal: init.signal };
    requests.push(request);
    if (url.endsWith("/status")) return { status: 200, json: async () => ({ code: 200 }) };
    const outcome = reply(request);
    if (outcome === HANG)
      return new Promise((resolve, reject) => init.signal?.addEventListener("abort", () => reject(init.signal.reason)));
    return { status: outcome.status ?? 200, json: async () => outcome.body };
  };
  return { fetch, requests };
}
const written = { body: { code: 200, serialNumber: "04:a2:2b:6a:3c:5d:80" } };
const hex = (bytes) => Buffer.from(bytes).toString("hex");

test("writeMessage() posts the message's bytes to /ndef with its options as the query, and gives the serial number", async () => {
  const rows = [
    // [name, options, the request's path]
    ["the card lying on the reader", undefined, "/ndef"],
    ["write and lock in one tap", { readOnly: true }, "/ndef?readonly=1"],
    ["all of them", { readOnly: true, overwrite: false, wait: 30 }, "/ndef?overwrite=false&readonly=1&wait=30"],
    ["their defaults spelled out", { readOnly: false, overwrite: true, wait: 0 }, "/ndef?wait=0"],
  ];
  for (const [name, options, path] of rows) {
    const { fetch, requests } = ndefService(() => written);
    const serialNumber = await new NfcBridge({ fetch }).writeMessage({ records: [{ recordType: "text", data: "hi", lang: "en" }] }, options);
    assert.equal(serialNumber, "04:a2:2b:6a:3c:5d:80", name);
    assert.equal(requests.length, 1, name);
    const [request] = requests;
    assert.deepEqual([request.method, request.url, request.headers["Content-Type"], hex(request.body)],
      ["POST", `http://127.0.0.1:8088${path}`, "application/octet-stream", "d101055402656e6869"], name);
  }
  // Web NFC's other message sources: a string is one text record, bytes one mime record.
  const { fetch, requests } = ndefService(() => written);
  const bridge = new NfcBridge({ fetch });
  await bridge.writeMessage("hi");
  await bridge.writeMessage(Uint8Array.of(7));
  assert.deepEqual(requests.map((r) => hex(r.body)), ["d101055402656e6869", `d21801${hex(Buffer.from("application/octet-stream"))}07`]);
});

test("writeMessage() rejects with the code of the service's text; a message that cannot be written, before any request", async () => {
  const rows = [
    // [the service's answer, code]
    [{ status: 403, body: { code: 403, error: "origin not allowed: https://app.example" } }, "ORIGIN_NOT_ALLOWED"],
    [{ body: { code: 500, error: "tag cannot be made read-only" } }, "CANNOT_BE_READ_ONLY"],
    [{ body: { code: 500, error: 'readonly is "yes", not 1 or 0' } }, "BAD_PARAMETER"],
    [{ body: { code: 500, error: "tag is read-only" } }, "TAG_READ_ONLY"],
    [{ body: { code: 500, error: "tag holds a message" } }, "TAG_HOLDS_MESSAGE"],
    [{ body: { code: 500, error: "no tag within 30 s" } }, "NO_TAG_IN_TIME"],
    [{ body: { code: 500, error: "寫入失敗: page 2 answered 6A 82" } }, "WRITE_REFUSED"],
  ];
  for (const [outcome, code] of rows) {
    const bridge = new NfcBridge({ fetch: ndefService(() => outcome).fetch });
    await assert.rejects(bridge.writeMessage("x", { readOnly: true }),
      { name: "NfcBridgeError", code, message: outcome.body.error, status: outcome.status ?? 200 }, code);
  }
  const { fetch, requests } = ndefService(() => written);
  await assert.rejects(new NfcBridge({ fetch }).writeMessage({ records: [] }, { readOnly: true }), TypeError);
  await assert.rejects(new NfcBridge({ fetch }).writeMessage({ records: [{ recordType: "url", data: "no url" }] }),
    { name: "SyntaxError" });
  assert.deepEqual(requests, []);
});

test("an aborted writeMessage() rejects with the signal's reason, and ends its request", async () => {
  const reason = new Error("stopped by the page");
  const { fetch, requests } = ndefService(() => HANG);
  const bridge = new NfcBridge({ fetch });
  await assert.rejects(bridge.writeMessage("x", { signal: AbortSignal.abort(reason) }), (e) => e === reason);
  assert.equal(requests.length, 0);

  const controller = new AbortController();
  const writing = bridge.writeMessage("x", { readOnly: true, wait: 60, signal: controller.signal });
  await new Promise((resolve) => setImmediate(resolve));
  controller.abort(reason);
  await assert.rejects(writing, (e) => e === reason, "the reason, not a diagnosis of the service");
  assert.deepEqual(requests.map((r) => [r.url, r.signal.aborted]), [["http://127.0.0.1:8088/ndef?readonly=1&wait=60", true]]);
});

test("status() and diagnose() report a reader that does not answer", async () => {
  // GET /status while the reader hangs: the reply object with the deadline's error.
  const body = { code: 500, error: "reader not answering after 2 s", version: "0.1.0" };
  const bridge = new NfcBridge({ fetch: async () => ({ status: 200, json: async () => body }) });
  await assert.rejects(bridge.status(), {
    name: "NfcBridgeError",
    code: "READER_NOT_ANSWERING",
    message: "reader not answering after 2 s",
  });
  const diagnosed = await bridge.diagnose();
  assert.equal(diagnosed?.code, "READER_NOT_ANSWERING");
  assert.equal(diagnosed?.message, "reader not answering after 2 s");
});

test("the permission is asked for by its name, then by its older name, else unknown", async () => {
  const { localNetworkPermission } = await import("../../clients/js/nfc-bridge.js");
  const knowing = (names) => ({
    query: async ({ name }) => {
      if (!(name in names)) throw new TypeError(`The provided value '${name}' is not a valid enum value`);
      return { state: names[name] };
    },
  });
  assert.equal(await localNetworkPermission(knowing({ "loopback-network": "granted", "local-network-access": "denied" })), "granted");
  assert.equal(await localNetworkPermission(knowing({ "local-network-access": "prompt" })), "prompt");
  assert.equal(await localNetworkPermission(knowing({})), "unknown");
  assert.equal(await localNetworkPermission(undefined), "unknown");
});

test("npm pack holds the modules, their declarations, package.json and the README", () => {
  const [packed] = JSON.parse(execFileSync("npm", ["pack", "--dry-run", "--json", "--loglevel=error"], { cwd: client, encoding: "utf8" }));
  assert.deepEqual(packed.files.map((f) => f.path).sort(), [
    "README.md", "nfc-bridge.d.ts", "nfc-bridge.js", "package.json", "web-nfc-classes.d.ts", "web-nfc-classes.js",
    "web-nfc-errors.js", "web-nfc-global.d.ts", "web-nfc-records.js", "web-nfc-stream.js", "web-nfc.d.ts", "web-nfc.js",
  ]);
  // Every module the package's modules import is in it.
  for (const file of packed.files.map((f) => f.path).filter((f) => f.endsWith(".js")))
    for (const [, imported] of fs.readFileSync(path.join(client, file), "utf8").matchAll(/from "\.\/([^"]+)"/g))
      assert.ok(packed.files.some((f) => f.path === imported), `${file} imports ${imported}, which is not packed`);
});

// tsc --strict on `files`; tests/browser has @types/w3c-web-nfc installed, which
// every run here sees unless `typeRoots` leaves it out.
function typeCheck(files, withWebNfcTypes) {
  const tsc = path.join(here, "node_modules/.bin/tsc");
  const roots = withWebNfcTypes ? [] : ["--typeRoots", path.join(here, "no-type-roots")];
  try {
    execFileSync(tsc, ["--noEmit", "--strict", "--target", "es2022", "--module", "nodenext", "--moduleResolution", "nodenext",
      "--lib", "es2022,dom", ...roots, ...files.map((f) => path.resolve(here, f))], { encoding: "utf8" });
  } catch (e) {
    assert.fail(`tsc: ${e.stdout}${e.stderr}`);
  }
}

test("the declarations type-check a page's use of the client, its Web NFC classes among them", () => {
  typeCheck(["client-usage.ts"], true);
});

test("a Web NFC page type-checks with @types/w3c-web-nfc, and with the client's global declarations instead", () => {
  typeCheck(["web-nfc-usage.ts"], true);
  typeCheck(["web-nfc-usage.ts", "../../clients/js/web-nfc-global.d.ts"], false);
});
