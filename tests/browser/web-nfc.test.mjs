// The client's Web NFC classes (clients/js/web-nfc*.js) under Node's test
// runner, against stand-ins for fetch, EventSource and the page's document:
// the bytes each record init is written as, the records a tag's bytes are
// read into, the errors of bad inits, the DOMException for each failure of
// the service or the page, aborting, the event stream shared by all readers,
// and the install where the browser has no Web NFC.
//
//   node --test web-nfc.test.mjs        (after ./install-deps)
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  NDEFMessage,
  NDEFReader,
  NDEFReadingEvent,
  NDEFRecord,
  PAGE_ERRORS,
  SERVICE_ERRORS,
  WEB_NFC_ERRORS,
  configureWebNfc,
  installWebNfc,
} from "../../clients/js/nfc-bridge.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const client = path.resolve(here, "../../clients/js");
const base = "http://127.0.0.1:8088";

// "D1 01 05" -> bytes; and back.
const hex = (text) => Uint8Array.from(text.split(/\s+/).filter(Boolean).map((b) => parseInt(b, 16)));
const toHex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
const ascii = (text) => toHex(new TextEncoder().encode(text));
const base64 = (bytes) => Buffer.from(bytes).toString("base64");
const settle = () => new Promise((resolve) => setImmediate(resolve));

// ---- stand-ins ----

class FakeEventSource {
  static all = [];
  constructor(url) {
    this.url = url;
    this.listeners = {};
    this.closed = false;
    FakeEventSource.all.push(this);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  emit(type, body) {
    const data = typeof body === "string" ? body : JSON.stringify(body);
    for (const fn of this.listeners[type] ?? []) fn({ data });
  }
  open() {
    this.onopen?.();
  }
  fail() {
    this.onerror?.();
  }
  close() {
    this.closed = true;
  }
  static open() {
    return FakeEventSource.all.filter((s) => !s.closed);
  }
}

class FakeDocument extends EventTarget {
  visibilityState = "visible";
  documentElement = { lang: "" };
  setVisibility(state) {
    this.visibilityState = state;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

// The service as fetch sees it: `answer(request)` gives the reply object, a
// rejection (throw), or HANG (an answer that never comes; the request ends
// only when aborted). /status answers { code: 200 } unless `status` says else.
const HANG = Symbol("hang");
let requests;
let answer;
let status;
async function fakeFetch(url, init = {}) {
  const request = {
    url,
    method: init.method ?? "GET",
    headers: init.headers ?? {},
    body: init.body ? Uint8Array.from(init.body) : null,
    signal: init.signal,
  };
  requests.push(request);
  const outcome = url.endsWith("/status") ? status() : answer(request);
  if (outcome === HANG)
    return new Promise((resolve, reject) => {
      if (init.signal?.aborted) reject(init.signal.reason);
      init.signal?.addEventListener("abort", () => reject(init.signal.reason));
    });
  return { status: outcome.httpStatus ?? 200, json: async () => outcome.body ?? outcome };
}
const posts = () => requests.filter((r) => r.method === "POST");

let doc;
beforeEach(() => {
  FakeEventSource.all = [];
  requests = [];
  answer = () => ({ code: 200, serialNumber: "04:a2:2b:6a:3c:5d:80" });
  status = () => ({ code: 200 });
  doc = new FakeDocument();
  configureWebNfc({ baseUrl: base, fetch: fakeFetch, EventSource: FakeEventSource, document: doc, permissions: null });
});

// Every test leaves no stream open: a leftover would be shared with the next.
const controllers = [];
function scanSignal() {
  const controller = new AbortController();
  controllers.push(controller);
  return controller;
}
afterEach(() => {
  for (const c of controllers.splice(0)) c.abort();
  assert.deepEqual(FakeEventSource.open(), [], "a stream stayed open");
});

// ---- writing: the bytes of each record type ----

test("write() sends each record type as the bytes of its NDEF record", async () => {
  const poster = {
    records: [
      { recordType: "url", data: "https://a.b/" },
      { recordType: "text", data: "T", lang: "en" },
      { recordType: ":act", data: Uint8Array.of(0) },
    ],
  };
  const rows = [
    // [name, message, bytes written]
    ["empty", { records: [{ recordType: "empty" }] }, "D0 00 00"],
    ["text, the document's language unset: en", { records: [{ recordType: "text", data: "hi" }] }, "D1 01 05 54 02 65 6E 68 69"],
    ["a string is one text record", "hi", "D1 01 05 54 02 65 6E 68 69"],
    ["text in the language of the record", { records: [{ recordType: "text", data: "hi", lang: "fr" }] },
      "D1 01 05 54 02 66 72 68 69"],
    ["utf-16 text as given, flagged in the status byte",
      { records: [{ recordType: "text", data: hex("FE FF 00 68 00 69"), encoding: "utf-16", lang: "fr" }] },
      "D1 01 09 54 82 66 72 FE FF 00 68 00 69"],
    ["utf-16le text as given", { records: [{ recordType: "text", data: hex("FF FE 68 00"), encoding: "utf-16le" }] },
      "D1 01 07 54 82 65 6E FF FE 68 00"],
    ["url with https://", { records: [{ recordType: "url", data: "https://example.com/x" }] },
      `D1 01 0E 55 04 ${ascii("example.com/x")}`],
    ["url with https://www.", { records: [{ recordType: "url", data: "https://www.example.com/" }] },
      `D1 01 0D 55 02 ${ascii("example.com/")}`],
    ["url: the longest abbreviation", { records: [{ recordType: "url", data: "ftp://anonymous:anonymous@ftp.example" }] },
      `D1 01 0C 55 07 ${ascii("ftp.example")}`],
    ["url: urn:epc:id:", { records: [{ recordType: "url", data: "urn:epc:id:sgtin:1" }] }, `D1 01 08 55 1E ${ascii("sgtin:1")}`],
    ["url: urn:nfc:", { records: [{ recordType: "url", data: "urn:nfc:x" }] }, `D1 01 02 55 23 ${ascii("x")}`],
    ["url without an abbreviation", { records: [{ recordType: "url", data: "geo:1,2" }] }, `D1 01 08 55 00 ${ascii("geo:1,2")}`],
    ["absolute-url: the address is the type", { records: [{ recordType: "absolute-url", data: "https://example.com/a" }] },
      `D3 15 00 ${ascii("https://example.com/a")}`],
    ["mime, application/octet-stream by default", { records: [{ recordType: "mime", data: Uint8Array.of(1, 2, 3) }] },
      `D2 18 03 ${ascii("application/octet-stream")} 01 02 03`],
    ["a BufferSource is one mime record", Uint8Array.of(1, 2, 3).buffer, `D2 18 03 ${ascii("application/octet-stream")} 01 02 03`],
    ["mime with its media type", { records: [{ recordType: "mime", mediaType: "application/json", data: new TextEncoder().encode("{}") }] },
      `D2 10 02 ${ascii("application/json")} 7B 7D`],
    ["mime from a view into a larger buffer", { records: [{ recordType: "mime", mediaType: "a/b", data: new Uint8Array(Uint8Array.of(9, 1, 2, 9).buffer, 1, 2) }] },
      `D2 03 02 ${ascii("a/b")} 01 02`],
    ["unknown", { records: [{ recordType: "unknown", data: Uint8Array.of(1, 2, 3) }] }, "D5 00 03 01 02 03"],
    ["external type with bytes", { records: [{ recordType: "example.com:t", data: Uint8Array.of(0xaa) }] },
      `D4 0D 01 ${ascii("example.com:t")} AA`],
    ["external type holding a local type record",
      { records: [{ recordType: "example.com:t", data: { records: [{ recordType: ":a", data: Uint8Array.of(1) }] } }] },
      `D4 0D 05 ${ascii("example.com:t")} D1 01 01 61 01`],
    ["smart poster: URI, title and action in its message", { records: [{ recordType: "smart-poster", data: poster }] },
      `D1 02 18 53 70 91 01 05 55 04 ${ascii("a.b/")} 11 01 04 54 02 65 6E 54 51 03 01 ${ascii("act")} 00`],
    ["id", { records: [{ recordType: "text", data: "hi", id: "r1" }] }, "D9 01 05 02 54 72 31 02 65 6E 68 69"],
    ["an empty id is written", { records: [{ recordType: "unknown", data: new Uint8Array(0), id: "" }] }, "DD 00 00 00"],
    ["a payload of 256 bytes or more: the long form", { records: [{ recordType: "unknown", data: new Uint8Array(300) }] },
      `C5 00 00 00 01 2C ${"00 ".repeat(300)}`],
    ["three records: begin and end flags", { records: [{ recordType: "empty" }, { recordType: "empty" }, { recordType: "empty" }] },
      "90 00 00 10 00 00 50 00 00"],
  ];
  for (const [name, message, bytes] of rows) {
    requests = [];
    await new NDEFReader().write(message);
    assert.equal(posts().length, 1, name);
    const [post] = posts();
    assert.equal(post.url, `${base}/ndef?wait=240`, name);
    assert.equal(post.headers["Content-Type"], "application/octet-stream", name);
    assert.equal(toHex(post.body), toHex(hex(bytes)), name);
  }
});

test("a text record takes the page's language, and write(overwrite: false) says so to the service", async () => {
  doc.documentElement.lang = "zh-TW";
  await new NDEFReader().write({ records: [{ recordType: "text", data: "好" }] }, { overwrite: false });
  const [post] = posts();
  assert.equal(post.url, `${base}/ndef?overwrite=false&wait=240`);
  assert.equal(toHex(post.body), `D1 01 09 54 05 ${ascii("zh-TW")} E5 A5 BD`);
  assert.equal(new NDEFRecord({ recordType: "text", data: "x" }).lang, "zh-TW");
});

test("NDEFRecord and NDEFMessage show what their inits give", () => {
  const text = new NDEFRecord({ recordType: "text", data: "hi", id: "" });
  assert.deepEqual(
    [text.recordType, text.mediaType, text.id, text.encoding, text.lang, new TextDecoder().decode(text.data)],
    ["text", null, "", "utf-8", "en", "hi"],
  );
  const mime = new NDEFRecord({ recordType: "mime", data: new Uint8Array(Uint8Array.of(1, 2, 3, 4).buffer, 1) });
  assert.equal(mime.mediaType, "application/octet-stream");
  assert.deepEqual([...new Uint8Array(mime.data.buffer)], [2, 3, 4], "data has a buffer of its own");
  const empty = new NDEFRecord({ recordType: "empty" });
  assert.deepEqual([empty.id, empty.data, empty.encoding, empty.lang, empty.mediaType], [null, null, null, null, null]);
  const url = new NDEFRecord({ recordType: "url", data: "https://example.com/x" });
  assert.equal(new TextDecoder().decode(url.data), "https://example.com/x");
  const message = new NDEFMessage({ records: [{ recordType: "text", data: "a" }, { recordType: "empty" }] });
  assert.deepEqual(message.records.map((r) => r.recordType), ["text", "empty"]);
  assert.ok(Object.isFrozen(message.records));
  assert.ok(message.records[0] instanceof NDEFRecord);
  const event = new NDEFReadingEvent("reading", { message: { records: [{ recordType: "empty" }] }, serialNumber: null });
  assert.equal(event.serialNumber, "");
  assert.equal(event.message.records[0].recordType, "empty");
});

// ---- bad inits ----

test("bad inits throw the TypeError or SyntaxError Web NFC gives, and write() rejects with it", async () => {
  const local = (type, data) => ({ recordType: "example.com:t", data: { records: [{ recordType: type, data }] } });
  const poster = (...records) => ({ recordType: "smart-poster", data: { records } });
  const url = { recordType: "url", data: "https://a.b/" };
  const rows = [
    // [name, record init, error name]
    ["no recordType", { data: "x" }, "TypeError"],
    ["record types are case-sensitive", { recordType: "TeXt", data: "x" }, "TypeError"],
    ["no such record type", { recordType: "xyz", data: Uint8Array.of(1) }, "TypeError"],
    ["mediaType on a text record", { recordType: "text", data: "x", mediaType: "text/plain" }, "TypeError"],
    ["mediaType on an external record", { recordType: "example.com:t", data: Uint8Array.of(1), mediaType: "a/b" }, "TypeError"],
    ["id on an empty record", { recordType: "empty", id: "x" }, "TypeError"],
    ["text without data", { recordType: "text" }, "TypeError"],
    ["text from a number", { recordType: "text", data: 5 }, "TypeError"],
    ["a string is utf-8 only", { recordType: "text", data: "x", encoding: "utf-16" }, "TypeError"],
    ["no such text encoding", { recordType: "text", data: Uint8Array.of(1), encoding: "chinese" }, "TypeError"],
    ["a language over 63 bytes", { recordType: "text", data: "x", lang: "a".repeat(64) }, "SyntaxError"],
    ["url from bytes", { recordType: "url", data: Uint8Array.of(1) }, "TypeError"],
    ["url that does not parse", { recordType: "url", data: "not a url" }, "SyntaxError"],
    ["absolute-url that does not parse", { recordType: "absolute-url", data: "/relative" }, "SyntaxError"],
    ["mime from a string", { recordType: "mime", data: "x" }, "TypeError"],
    ["mime with a media type that does not parse", { recordType: "mime", data: Uint8Array.of(1), mediaType: "text" }, "SyntaxError"],
    ["unknown from a string", { recordType: "unknown", data: "x" }, "TypeError"],
    ["external from a string", { recordType: "example.com:t", data: "x" }, "TypeError"],
    ["external type with a character no type has", { recordType: "example.com:t/x", data: Uint8Array.of(1) }, "TypeError"],
    ["external type not in ASCII", { recordType: "example.com:hellö", data: Uint8Array.of(1) }, "TypeError"],
    ["external type over 255 bytes", { recordType: "a".repeat(252) + ":xyz", data: Uint8Array.of(1) }, "TypeError"],
    ["external type without a type", { recordType: "example.com:", data: Uint8Array.of(1) }, "TypeError"],
    ["a local type outside a smart poster or external record", { recordType: ":a", data: Uint8Array.of(1) }, "TypeError"],
    ["a local type starting with a capital", local(":Xy", Uint8Array.of(1)), "TypeError"],
    ["a local type starting with a hyphen", local(":-y", Uint8Array.of(1)), "TypeError"],
    ["a local type over 255 bytes", local(":" + "a".repeat(256), Uint8Array.of(1)), "TypeError"],
    ["a message of no records inside", { recordType: "example.com:t", data: { records: [] } }, "TypeError"],
    ["a smart poster of bytes", { recordType: "smart-poster", data: Uint8Array.of(1) }, "TypeError"],
    ["a smart poster without a URI", poster({ recordType: "text", data: "x" }), "TypeError"],
    ["a smart poster with two URIs", poster(url, url), "TypeError"],
    ["a smart poster with two types", poster(url, { recordType: ":t", data: Uint8Array.of(1) }, { recordType: ":t", data: Uint8Array.of(1) }), "TypeError"],
    ["a smart poster's size in 1 byte", poster(url, { recordType: ":s", data: Uint8Array.of(1) }), "TypeError"],
    ["a smart poster's action in 4 bytes", poster(url, { recordType: ":act", data: new Uint32Array([0]) }), "TypeError"],
  ];
  for (const [name, init, error] of rows) {
    const matches = (e) => (error === "TypeError" ? e instanceof TypeError : e instanceof DOMException && e.name === error);
    assert.throws(() => new NDEFRecord(init), matches, `${name}: NDEFRecord`);
    assert.throws(() => new NDEFMessage({ records: [init] }), matches, `${name}: NDEFMessage`);
    await assert.rejects(new NDEFReader().write({ records: [init] }), matches, `${name}: write()`);
  }
  assert.equal(posts().length, 0, "a bad init reached the service");

  // The message itself.
  for (const [name, message] of [["no message", undefined], ["no records", { records: [] }], ["records missing", {}],
    ["records not a sequence", { records: 5 }]]) {
    await assert.rejects(new NDEFReader().write(message), TypeError, name);
  }
  assert.throws(() => new NDEFMessage({ records: [] }), TypeError);
  assert.throws(() => new NDEFReadingEvent("reading", { message: null }), TypeError);
  // What a smart poster may hold.
  assert.doesNotThrow(() => new NDEFRecord(poster(url, { recordType: ":s", data: new Uint32Array([4096]) },
    { recordType: ":t", data: new TextEncoder().encode("image/gif") }, { recordType: "mime", mediaType: "image/gif", data: Uint8Array.of(1) })));
});

test("messages nest 32 deep at most, which also ends a message that holds itself", () => {
  const nested = (type, depth) => {
    let message = { records: [{ recordType: "empty" }] };
    for (let i = 0; i < depth; ++i) message = { records: [{ recordType: type, data: message }] };
    return message;
  };
  assert.doesNotThrow(() => new NDEFMessage(nested("example.com:t", 31)));
  assert.throws(() => new NDEFMessage(nested("example.com:t", 32)), TypeError);
  const record = { recordType: "example.com:t" };
  const cycle = { records: [record] };
  record.data = cycle;
  assert.throws(() => new NDEFMessage(cycle), TypeError);
  assert.throws(() => new NDEFRecord(record), TypeError);
});

// ---- reading ----

// The records of the reading event for a message's bytes, each as the fields it shows.
async function readTag(bytes) {
  const controller = scanSignal();
  const reader = new NDEFReader();
  const scanned = reader.scan({ signal: controller.signal });
  FakeEventSource.all.at(-1).open();
  await scanned;
  const events = [];
  reader.onreading = (e) => events.push(e);
  reader.onreadingerror = (e) => events.push(e);
  FakeEventSource.all.at(-1).emit("reading", { message: base64(bytes), serialNumber: "04:a2:2b:6a:3c:5d:80" });
  controller.abort();
  assert.equal(events.length, 1);
  if (events[0].type === "readingerror") return "readingerror";
  assert.equal(events[0].serialNumber, "04:a2:2b:6a:3c:5d:80");
  return events[0].message.records;
}

const shown = (r) => ({
  recordType: r.recordType,
  mediaType: r.mediaType,
  id: r.id,
  encoding: r.encoding,
  lang: r.lang,
  data: r.data === null ? null : r.encoding ? new TextDecoder(r.encoding).decode(r.data) : toHex(new Uint8Array(r.data.buffer, r.data.byteOffset, r.data.byteLength)),
});
const fields = (recordType, data, more = {}) => ({ recordType, mediaType: null, id: null, encoding: null, lang: null, data, ...more });

test("a tag's message is read into the records it holds, for every type name format", async () => {
  const rows = [
    // [name, bytes, records shown]
    ["a message of no records", "", []],
    ["TNF 0: empty", "D0 00 00", [fields("empty", null)]],
    ["TNF 1: utf-8 text", "D1 01 05 54 02 65 6E 68 69", [fields("text", "hi", { encoding: "utf-8", lang: "en" })]],
    ["TNF 1: utf-16 text with a big-endian mark", "D1 01 09 54 82 66 72 FE FF 00 68 00 69",
      [fields("text", "hi", { encoding: "utf-16be", lang: "fr" })]],
    ["TNF 1: utf-16 text without a mark is big-endian", "D1 01 07 54 82 66 72 00 68 00 69",
      [fields("text", "hi", { encoding: "utf-16be", lang: "fr" })]],
    ["TNF 1: utf-16 text with a little-endian mark", "D1 01 09 54 82 66 72 FF FE 68 00 69 00",
      [fields("text", "hi", { encoding: "utf-16le", lang: "fr" })]],
    ["TNF 1: a URI, its abbreviation spelled out", `D1 01 0E 55 04 ${ascii("example.com/x")}`,
      [fields("url", ascii("https://example.com/x"))]],
    ["TNF 1: a URI with a code not defined yet", `D1 01 02 55 FF 78`, [fields("url", ascii("x"))]],
    ["TNF 1: a smart poster", "D1 02 05 53 70 D1 01 01 61 01", [fields("smart-poster", "D1 01 01 61 01")]],
    ["TNF 1: another well-known type is a local type", "D1 02 01 48 73 12", [fields(":Hs", "12")]],
    ["TNF 2: a media type", `D2 0A 02 ${ascii("text/plain")} 68 69`, [fields("mime", "68 69", { mediaType: "text/plain" })]],
    ["TNF 3: an absolute URL", `D3 15 00 ${ascii("https://example.com/a")}`, [fields("absolute-url", ascii("https://example.com/a"))]],
    ["TNF 4: an external type", `D4 0D 01 ${ascii("example.com:t")} AA`, [fields("example.com:t", "AA")]],
    ["TNF 5: unknown", "D5 00 02 01 02", [fields("unknown", "01 02")]],
    ["TNF 7: reserved, read as unknown", "D7 00 01 AA", [fields("unknown", "AA")]],
    ["an id", "D9 01 05 02 54 72 31 02 65 6E 68 69", [fields("text", "hi", { id: "r1", encoding: "utf-8", lang: "en" })]],
    ["the long form", "C5 00 00 00 00 02 AA BB", [fields("unknown", "AA BB")]],
    ["a chunked record is read as one", `B2 0A 02 ${ascii("text/plain")} 68 69 36 00 01 21 56 00 01 3F`,
      [fields("mime", ascii("hi!?"), { mediaType: "text/plain" })]],
    ["two records", "91 01 05 54 02 65 6E 68 69 50 00 00",
      [fields("text", "hi", { encoding: "utf-8", lang: "en" }), fields("empty", null)]],
  ];
  for (const [name, bytes, records] of rows) assert.deepEqual((await readTag(hex(bytes))).map(shown), records, name);

  const malformed = [
    ["cut short", "D1 01 05 54 02 65"],
    ["TNF 6 outside a chunked record", "D6 00 00"],
    ["no begin flag", "50 00 00"],
    ["no end flag", "90 00 00"],
    ["bytes after the end", "D0 00 00 00"],
    ["a chunk of another type", `B2 0A 02 ${ascii("text/plain")} 68 69 52 00 00`],
    ["an empty record with a payload", "D0 00 01 AA"],
    ["a text record's language past its end", "D1 01 02 54 05 65"],
  ];
  for (const [name, bytes] of malformed) assert.equal(await readTag(hex(bytes)), "readingerror", name);
});

test("toRecords() reads the records inside smart posters, external and local type records", async () => {
  const [poster] = await readTag(hex(`D1 02 18 53 70 91 01 05 55 04 ${ascii("a.b/")} 11 01 04 54 02 65 6E 54 51 03 01 ${ascii("act")} 00`));
  assert.deepEqual(poster.toRecords().map(shown), [
    fields("url", ascii("https://a.b/")),
    fields("text", "T", { encoding: "utf-8", lang: "en" }),
    fields(":act", "00"),
  ]);
  const [external] = await readTag(hex(`D4 0D 05 ${ascii("example.com:t")} D1 01 01 61 01`));
  assert.deepEqual(external.toRecords().map(shown), [fields(":a", "01")]);
  assert.equal(external.toRecords()[0].toRecords(), null, "a local type record of bytes");
  const [bytes] = await readTag(hex(`D4 0D 04 ${ascii("example.com:t")} 01 02 03 04`));
  assert.equal(bytes.toRecords(), null, "an external record of bytes");
  for (const record of [new NDEFRecord({ recordType: "text", data: "x" }), new NDEFRecord({ recordType: "mime", data: Uint8Array.of(1) }),
    new NDEFRecord({ recordType: "empty" })])
    assert.throws(() => record.toRecords(), { name: "NotSupportedError" }, record.recordType);
  // A record made from an init: its message, read back.
  const made = new NDEFRecord({ recordType: "example.com:t", data: { records: [{ recordType: ":x", id: "i", data: { records: [{ recordType: "text", data: "deep" }] } }] } });
  const [inner] = made.toRecords();
  assert.deepEqual([inner.recordType, inner.id], [":x", "i"]);
  assert.equal(new TextDecoder().decode(inner.toRecords()[0].data), "deep");
});

// ---- failures ----

test("each code of the client has its DOMException name, and each name is one Web NFC gives", () => {
  const names = ["NotAllowedError", "NotSupportedError", "NotReadableError", "NetworkError", "SyntaxError"];
  const codes = WEB_NFC_ERRORS.map((row) => row.code);
  assert.equal(new Set(codes).size, codes.length, "a code twice");
  for (const code of [...SERVICE_ERRORS.map((r) => r.code), ...Object.values(PAGE_ERRORS).filter((c) => c !== "INVALID_ADDRESS")])
    assert.ok(codes.includes(code), `${code} has no row in WEB_NFC_ERRORS`);
  for (const row of WEB_NFC_ERRORS) assert.ok(names.includes(row.name), `${row.code}: ${row.name}`);
});

test("docs/web-pages.md shows the same table: each code's DOMException, in the same order", () => {
  const text = fs.readFileSync(path.resolve(here, "../../docs/web-pages.md"), "utf8");
  const section = text.slice(text.indexOf("### Which failure gives which DOMException"));
  const rows = section.split("\n").filter((l) => /^\| `[A-Z_]+` \|/.test(l));
  assert.deepEqual(
    rows.map((l) => { const cells = l.split(" | "); return [cells[0].slice(3, -1), cells[2].slice(1, -1)]; }),
    WEB_NFC_ERRORS.map((row) => [row.code, row.name]),
    "docs/web-pages.md and WEB_NFC_ERRORS in clients/js/web-nfc-errors.js differ",
  );
});

test("the service's error texts reject write() with the DOMException of their case, the text as its message", async () => {
  const rows = [
    // [the service's text, DOMException name]
    ["tag holds a message", "NotAllowedError"],
    ["origin not allowed: https://evil.example", "NotAllowedError"],
    ["No NFC reader found", "NotSupportedError"],
    ['No NFC reader matches "picc"', "NotSupportedError"],
    ["unsupported card: MIFARE Ultralight family without an NFC format", "NotSupportedError"],
    ["unsupported card: MIFARE Mini", "NotSupportedError"],
    ["tag is read-only", "NotSupportedError"],
    ["data too long for this tag: 200 bytes, the tag holds 137", "NotSupportedError"],
    ["data too long: 70000 bytes (at most 65534)", "NotSupportedError"],
    ["讀卡機未連接", "NotReadableError"],
    ["scard: error(8010001d): Service not available.", "NotReadableError"],
    ["reader not answering after 5 s", "NotReadableError"],
    ["service stopping", "NotReadableError"],
    ["scard: error(80100069): The smart card has been removed.", "NetworkError"],
    ["寫入失敗: page 4 answered 6A 82", "NetworkError"],
    ["寫入失敗: page 4 reads back 00 00 00 00", "NetworkError"],
    ["read failed: page 3 answered 6A 82", "NetworkError"],
    ["NDEF message damaged: record past the message end at byte 7", "NetworkError"],
    ["NDEF message malformed: record past the message end at byte 3", "SyntaxError"],
    ["NDEF message must be sent as application/octet-stream", "NotSupportedError"],
    ["a text of a newer service", "NetworkError"],
  ];
  for (const [text, name] of rows) {
    answer = () => ({ code: 500, error: text });
    await assert.rejects(new NDEFReader().write("x"), (e) => e instanceof DOMException && e.name === name && e.message === text, text);
  }
});

test("a write() that cannot reach the service tells why, through GET /status", async () => {
  const failed = () => {
    throw new TypeError("Failed to fetch");
  };
  const denied = { query: async ({ name }) => (name === "loopback-network" ? { state: "denied" } : Promise.reject(new TypeError())) };
  const rows = [
    // [name, POST /ndef, GET /status, permissions, DOMException name]
    ["the service refuses the origin (the preflight fails)", failed,
      () => ({ httpStatus: 403, body: { code: 403, error: "origin not allowed: https://app.example" } }), null, "NotAllowedError"],
    ["the browser's permission is denied", failed, failed, denied, "NotAllowedError"],
    ["nothing answers", failed, failed, null, "NotSupportedError"],
    ["the connection broke off, the service answers", failed, () => ({ code: 200 }), null, "NetworkError"],
    ["something else answers", () => ({ body: "<html>" }), () => ({ code: 200 }), null, "NotSupportedError"],
  ];
  for (const [name, post, statusAnswer, permissions, error] of rows) {
    answer = post;
    status = statusAnswer;
    configureWebNfc({ permissions });
    await assert.rejects(new NDEFReader().write("x"), (e) => e instanceof DOMException && e.name === error, name);
  }
});

test("a write() waits for a tag as long as it takes: the service's time limit makes it ask again", async () => {
  let asked = 0;
  answer = () => (++asked < 3 ? { code: 500, error: "no tag within 240 s" } : { code: 200, serialNumber: "04:01" });
  await new NDEFReader().write("x");
  assert.equal(posts().length, 3);
});

// ---- aborting ----

test("write() stops at its signal, at a newer call and when the page is hidden; makeReadOnly() at a signal aborted before", async () => {
  answer = () => HANG;
  const reason = new Error("stopped by the page");

  // A signal aborted before: its reason, and no request.
  const aborted = AbortSignal.abort(reason);
  await assert.rejects(new NDEFReader().write("x", { signal: aborted }), (e) => e === reason);
  await assert.rejects(new NDEFReader().makeReadOnly({ signal: aborted }), (e) => e === reason);
  assert.equal(posts().length, 0);

  // Aborted while it waits for a tag: the request is aborted (the service
  // then writes nothing), and the write rejects with the reason.
  const controller = new AbortController();
  const waiting = new NDEFReader().write("x", { signal: controller.signal });
  await settle();
  controller.abort(reason);
  await assert.rejects(waiting, (e) => e === reason);
  assert.ok(posts()[0].signal.aborted);

  // A newer write() aborts the one before, also one of another reader.
  const reader = new NDEFReader();
  const first = reader.write("a");
  await settle();
  const second = reader.write("b");
  await assert.rejects(first, { name: "AbortError" });
  const third = new NDEFReader().write("c");
  await assert.rejects(second, { name: "AbortError" });
  assert.deepEqual(posts().map((p) => p.signal.aborted), [true, true, true, false]);

  // Hidden: the pending write is aborted; a write while hidden is refused.
  doc.setVisibility("hidden");
  await assert.rejects(third, { name: "AbortError" });
  await assert.rejects(new NDEFReader().write("d"), { name: "AbortError" });
  assert.equal(posts().length, 4);
  doc.setVisibility("visible");

  // An invalid init does not abort the pending write.
  const last = new AbortController();
  const pending = new NDEFReader().write("e", { signal: last.signal });
  await settle();
  await assert.rejects(new NDEFReader().write({ records: [] }), TypeError);
  assert.equal(posts().length, 5);
  assert.equal(posts().at(-1).signal.aborted, false);
  last.abort(reason);
  await assert.rejects(pending, (e) => e === reason);
});

test("options are checked as Web IDL does", async () => {
  for (const signal of ["string", 123, {}, true])
    await assert.rejects(new NDEFReader().write("x", { signal }), TypeError, String(signal));
  await assert.rejects(new NDEFReader().scan({ signal: {} }), TypeError);
  await assert.rejects(new NDEFReader().scan({ signal: null }), TypeError);
  await assert.rejects(new NDEFReader().makeReadOnly({ signal: 1 }), TypeError);
  await assert.rejects(new NDEFReader().makeReadOnly(5), TypeError);
  await assert.rejects(new NDEFReader().write("x", 5), TypeError);
  assert.equal(posts().length, 0);
  await new NDEFReader().write("x", null);
  await new NDEFReader().makeReadOnly(null);
  assert.equal(posts().length, 2);
});

// ---- making a tag read-only ----

test("makeReadOnly() asks POST /ndef/readonly without a body, and again each time the service's wait ends", async () => {
  let asked = 0;
  answer = () => (++asked < 3 ? { code: 500, error: "no tag within 240 s" } : { code: 200, serialNumber: "04:01" });
  assert.equal(await new NDEFReader().makeReadOnly(), undefined);
  assert.deepEqual(
    posts().map((p) => [p.url, p.body, p.headers["Content-Type"]]),
    Array(3).fill([`${base}/ndef/readonly?wait=240`, null, undefined]),
    "a simple request: no body, no Content-Type, so no preflight",
  );
});

test("makeReadOnly() rejects with the DOMException of each failure", async () => {
  const failed = () => {
    throw new TypeError("Failed to fetch");
  };
  const refused = () => ({ httpStatus: 403, body: { code: 403, error: "origin not allowed: https://app.example" } });
  const rows = [
    // [name, POST /ndef/readonly, GET /status, DOMException name, its message]
    ["every origin may use the reader, none may lock: the refusal reads",
      () => ({ httpStatus: 403, body: { code: 403, error: "origin not allowed: https://app.example" } }), () => ({ code: 200 }),
      "NotAllowedError", "origin not allowed: https://app.example"],
    ["an origin the list leaves out: the browser hides the refusal, GET /status tells it", failed, refused,
      "NotAllowedError", "origin not allowed: https://app.example"],
    ["a Type 4 tag whose container refuses, a MIFARE Classic card", () => ({ code: 500, error: "tag cannot be made read-only" }),
      null, "NotSupportedError", "tag cannot be made read-only"],
    ["a lock bit's page refused", () => ({ code: 500, error: "寫入失敗: page 2 answered 6A 82" }), null,
      "NetworkError", "寫入失敗: page 2 answered 6A 82"],
    ["a lock bit not kept", () => ({ code: 500, error: "寫入失敗: page 40 reads back 00 00 00 00" }), null,
      "NetworkError", "寫入失敗: page 40 reads back 00 00 00 00"],
    ["the container's write access byte not kept", () => ({ code: 500, error: "寫入失敗: file E1 03 reads back 00 at offset 14" }),
      null, "NetworkError", "寫入失敗: file E1 03 reads back 00 at offset 14"],
    ["the tag lifted during the lock", () => ({ code: 500, error: "scard: error(80100069): The smart card has been removed." }),
      null, "NetworkError", "scard: error(80100069): The smart card has been removed."],
    ["no reader", () => ({ code: 500, error: "No NFC reader found" }), null, "NotSupportedError", "No NFC reader found"],
    ["a query parameter the service cannot read", () => ({ code: 500, error: 'readonly is "yes", not 1 or 0' }), null,
      "SyntaxError", 'readonly is "yes", not 1 or 0'],
    ["a service older than the route: its plain-text 404", () => ({ httpStatus: 404, body: "Not Found" }), null,
      "NotSupportedError", `nfc-bridge at ${base} has no POST /ndef/readonly: an older version of the service.`],
  ];
  for (const [name, post, statusAnswer, error, message] of rows) {
    answer = post;
    status = statusAnswer ?? (() => ({ code: 200 }));
    await assert.rejects(new NDEFReader().makeReadOnly(),
      (e) => e instanceof DOMException && e.name === error && e.message === message, name);
  }
});

test("a pending makeReadOnly() stops at its signal, a newer makeReadOnly() and the page hidden; a write() leaves it", async () => {
  answer = () => HANG;
  const reason = new Error("stopped by the page");
  const controller = new AbortController();
  const locking = new NDEFReader().makeReadOnly({ signal: controller.signal });
  await settle();
  controller.abort(reason);
  await assert.rejects(locking, (e) => e === reason);
  assert.ok(posts()[0].signal.aborted, "the request ended: the service locks nothing");

  // Web NFC keeps one pending write and one pending lock per page, apart.
  const first = new NDEFReader().makeReadOnly();
  await settle();
  const writing = new NDEFReader().write("x");
  await settle();
  assert.equal(posts()[1].signal.aborted, false, "a write() aborted the pending makeReadOnly()");
  const second = new NDEFReader().makeReadOnly();
  await assert.rejects(first, { name: "AbortError" });
  assert.equal(posts()[2].signal.aborted, false, "a makeReadOnly() aborted the pending write()");

  doc.setVisibility("hidden");
  await assert.rejects(second, { name: "AbortError" });
  await assert.rejects(writing, { name: "AbortError" });
  await assert.rejects(new NDEFReader().makeReadOnly(), { name: "AbortError" });
  assert.equal(posts().length, 4);
  assert.ok(posts().every((p) => p.signal.aborted));
});

// ---- scanning ----

test("scan() opens the event stream, resolves once it is open and delivers readings until aborted", async () => {
  const reason = new Error("not now");
  await assert.rejects(new NDEFReader().scan({ signal: AbortSignal.abort(reason) }), (e) => e === reason);
  assert.equal(FakeEventSource.all.length, 0);

  const reader = new NDEFReader();
  const controller = scanSignal();
  let resolved = false;
  const scanned = reader.scan({ signal: controller.signal }).then(() => (resolved = true));
  const [source] = FakeEventSource.all;
  assert.equal(source.url, `${base}/events?ndef=1`);
  await settle();
  assert.equal(resolved, false, "resolved before the stream opened");
  source.open();
  await scanned;
  await assert.rejects(reader.scan(), { name: "InvalidStateError" });

  const seen = [];
  reader.onreading = (e) => seen.push(`handler ${e.serialNumber}`);
  reader.addEventListener("reading", (e) => seen.push(`listener ${e.message.records.length}`));
  reader.onreadingerror = (e) => seen.push(`error ${e.type}`);
  // A handler set again is still called once.
  const handler = reader.onreading;
  reader.onreading = null;
  reader.onreading = handler;
  source.emit("reading", { message: base64(hex("D0 00 00")), serialNumber: "04:01" });
  source.emit("readingerror", { error: "unsupported card: MIFARE Ultralight family without an NFC format", serialNumber: "04:02" });
  source.emit("card", { reader: "R", sid: "0401" });
  assert.deepEqual(seen, ["handler 04:01", "listener 1", "error readingerror"]);

  controller.abort();
  assert.ok(source.closed);
  source.emit("reading", { message: "", serialNumber: "04:03" });
  assert.equal(seen.length, 3, "a reading after the scan stopped");

  // Scanning again after the abort.
  const again = scanSignal();
  const rescanned = reader.scan({ signal: again.signal });
  FakeEventSource.all.at(-1).open();
  await rescanned;
});

test("all readers of the page share one event stream", async () => {
  const [a, b] = [new NDEFReader(), new NDEFReader()];
  const [ca, cb] = [scanSignal(), scanSignal()];
  const scans = [a.scan({ signal: ca.signal }), b.scan({ signal: cb.signal })];
  assert.equal(FakeEventSource.all.length, 1);
  FakeEventSource.all[0].open();
  await Promise.all(scans);
  const seen = [];
  a.onreading = () => seen.push("a");
  b.onreading = () => seen.push("b");
  FakeEventSource.all[0].emit("reading", { message: "", serialNumber: "04:01" });
  assert.deepEqual(seen, ["a", "b"]);

  // A third reader joins the open stream at once.
  const c = new NDEFReader();
  const cc = scanSignal();
  await c.scan({ signal: cc.signal });
  assert.equal(FakeEventSource.all.length, 1);

  ca.abort();
  cc.abort();
  assert.equal(FakeEventSource.all[0].closed, false, "closed while a reader still scans");
  cb.abort();
  assert.equal(FakeEventSource.all[0].closed, true);
});

test("while the page is hidden the stream is closed and no reading comes; shown again, it opens again", async () => {
  const reader = new NDEFReader();
  const controller = scanSignal();
  const scanned = reader.scan({ signal: controller.signal });
  FakeEventSource.all[0].open();
  await scanned;
  const seen = [];
  reader.onreading = (e) => seen.push(e.serialNumber);

  doc.setVisibility("hidden");
  assert.ok(FakeEventSource.all[0].closed);
  FakeEventSource.all[0].emit("reading", { message: "", serialNumber: "hidden" });
  doc.setVisibility("visible");
  assert.equal(FakeEventSource.all.length, 2);
  FakeEventSource.all[1].open();
  FakeEventSource.all[1].emit("reading", { message: "", serialNumber: "shown" });
  assert.deepEqual(seen, ["shown"]);

  // A scan() started while hidden waits until the page is shown.
  doc.setVisibility("hidden");
  const other = new NDEFReader();
  const oc = scanSignal();
  let resolved = false;
  const waiting = other.scan({ signal: oc.signal }).then(() => (resolved = true));
  await settle();
  assert.equal(resolved, false);
  assert.equal(FakeEventSource.all.length, 2);
  doc.setVisibility("visible");
  FakeEventSource.all[2].open();
  await waiting;
});

test("a stream that cannot open rejects scan() with why; one that drops opens again by itself", async (t) => {
  status = () => ({ httpStatus: 403, body: { code: 403, error: "origin not allowed: https://app.example" } });
  const refused = new NDEFReader().scan();
  FakeEventSource.all[0].fail();
  await assert.rejects(refused, { name: "NotAllowedError", message: "origin not allowed: https://app.example" });
  assert.ok(FakeEventSource.all[0].closed);

  status = () => {
    throw new TypeError("Failed to fetch");
  };
  const unreachable = new NDEFReader().scan();
  FakeEventSource.all[1].fail();
  await assert.rejects(unreachable, { name: "NotSupportedError" });

  // Open, then the service restarts: the stream opens again after 1 s, then 2 s.
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const reader = new NDEFReader();
  const controller = scanSignal();
  const scanned = reader.scan({ signal: controller.signal });
  FakeEventSource.all[2].open();
  await scanned;
  FakeEventSource.all[2].fail();
  t.mock.timers.tick(999);
  assert.equal(FakeEventSource.all.length, 3);
  t.mock.timers.tick(1);
  assert.equal(FakeEventSource.all.length, 4);
  FakeEventSource.all[3].fail();
  t.mock.timers.tick(2000);
  assert.equal(FakeEventSource.all.length, 5);
  const seen = [];
  reader.onreading = (e) => seen.push(e.serialNumber);
  FakeEventSource.all[4].open();
  FakeEventSource.all[4].emit("reading", { message: "", serialNumber: "back" });
  assert.deepEqual(seen, ["back"]);
});

// ---- the install ----

test("installWebNfc() defines the four classes only where the page has no NDEFReader", () => {
  const bare = {};
  assert.deepEqual(installWebNfc(bare), ["NDEFReader", "NDEFMessage", "NDEFRecord", "NDEFReadingEvent"]);
  assert.equal(bare.NDEFReader, NDEFReader);
  assert.deepEqual(Object.keys(bare), [], "enumerable, unlike the browser's own");
  class Native {}
  const android = { NDEFReader: Native, NDEFMessage: Native };
  assert.deepEqual(installWebNfc(android), []);
  assert.equal(android.NDEFReader, Native);
});

test('import "web-nfc.js" installs them on the global object, and keeps a browser\'s own', () => {
  const run = (prelude) =>
    execFileSync(process.execPath, ["--input-type=module", "-e",
      `${prelude}; await import(${JSON.stringify(path.join(client, "web-nfc.js"))}); ` +
      "console.log(NDEFReader.name, typeof NDEFRecord, typeof NDEFReadingEvent, typeof NDEFMessage)"], { encoding: "utf8" }).trim();
  assert.equal(run(""), "NDEFReader function function function");
  assert.equal(run("globalThis.NDEFReader = class Native {}"), "Native undefined undefined undefined");
});
