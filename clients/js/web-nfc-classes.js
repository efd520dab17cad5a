// Web NFC's classes (NDEFReader, NDEFMessage, NDEFRecord, NDEFReadingEvent)
// for desktop pages, on top of the nfc-bridge service: scan() follows the
// service's event stream (shared by all readers of the page, see
// web-nfc-stream.js), write() sends the message's bytes to POST /ndef and
// waits there for a tag, makeReadOnly() waits at POST /ndef/readonly.
// Failures come as the DOMExceptions Web NFC names (web-nfc-errors.js); the
// records' bytes are web-nfc-records.js's.
//
// nfc-bridge.js exports these classes too, and this module uses its client
// for the service's address and error texts: the two import each other, so
// nothing here reads nfc-bridge.js's bindings before a call is made.
import { DEFAULT_BASE_URL, NfcBridge, PAGE_ERRORS, errorCode } from "./nfc-bridge.js";
import { webNfcError } from "./web-nfc-errors.js";
import { readingStream } from "./web-nfc-stream.js";
import {
  NdefFormatError,
  createMessage,
  createRecord,
  decodeRecords,
  encodeMessageSource,
  isExternalType,
  recordFields,
  setDocumentSource,
} from "./web-nfc-records.js";

/** The service's route that makes the tag read-only, as makeReadOnly() does. */
const READ_ONLY_ROUTE = "/ndef/readonly";

/**
 * How long one request waits at the service for a tag, in seconds. A Web NFC
 * write waits for a tag without a time limit, so write() asks again each time
 * the service gives up; under the 300 s after which Firefox gives up on an
 * answer itself. A tag put down between two requests lies on the reader
 * unwritten when the next one comes, and is written then.
 */
const WAIT_SECONDS = 240;

// Where the service is, and the stand-ins tests give for the browser's parts.
const settings = {};

/**
 * Sets where the Web NFC classes find the service: `baseUrl` (DEFAULT_BASE_URL
 * unless set), and for tests `fetch`, `EventSource`, `document` and
 * `permissions`. Options left out keep their setting.
 */
export function configureWebNfc(options = {}) {
  for (const key of ["baseUrl", "fetch", "EventSource", "document", "permissions"])
    if (Object.hasOwn(options, key)) settings[key] = options[key];
}

const pageDocument = () => settings.document ?? globalThis.document;
setDocumentSource(pageDocument);

// The service as the calls use it, with the settings of the moment.
function service() {
  const baseUrl = String(settings.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, "");
  const fetch = settings.fetch ?? globalThis.fetch?.bind(globalThis);
  const bridge = new NfcBridge({ baseUrl, fetch, permissions: settings.permissions });
  return {
    baseUrl,
    fetch,
    bridge,
    document: pageDocument(),
    url: baseUrl + "/events?ndef=1",
    EventSource: settings.EventSource ?? globalThis.EventSource,
    // Why the event stream failed: the service's refusal, the browser's, or nothing answering.
    diagnose: async () => {
      const error = await bridge.diagnose();
      return error
        ? webNfcError(error.code, error.message)
        : webNfcError(PAGE_ERRORS.SERVICE_UNREACHABLE, `The event stream of nfc-bridge at ${baseUrl} ended.`);
    },
  };
}

// An options dictionary as Web IDL converts it: undefined and null are {}.
function dictionary(options, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== "object" && typeof options !== "function") throw new TypeError(`${what} is an object.`);
  return options;
}

function signalOf(options, what, nullable = true) {
  const { signal } = options;
  if (signal === undefined || (nullable && signal === null)) return null;
  if (!(signal instanceof AbortSignal)) throw new TypeError(`${what}.signal is an AbortSignal.`);
  return signal;
}

// ---- NDEFRecord, NDEFMessage, NDEFReadingEvent ----

// The fields of each NDEFRecord (recordType, mediaType, id, encoding, lang,
// data as a DataView or null) and the records of each NDEFMessage.
const recordState = new WeakMap();
const messageState = new WeakMap();

function stateOf(map, object, what) {
  const state = map.get(object);
  if (!state) throw new TypeError(`Illegal invocation: not an ${what}.`);
  return state;
}

// The fields of one record as an NDEFRecord shows them; data gets a buffer of
// its own (a page reads record.data.buffer whole).
function shownFields(fields) {
  return {
    recordType: fields.recordType,
    mediaType: fields.mediaType,
    id: fields.id,
    encoding: fields.encoding,
    lang: fields.lang,
    data: fields.data === null ? null : new DataView(fields.data.slice().buffer),
  };
}

function makeRecord(fields) {
  const record = Object.create(NDEFRecord.prototype);
  recordState.set(record, shownFields(fields));
  return record;
}

function makeMessage(records) {
  const message = Object.create(NDEFMessage.prototype);
  messageState.set(message, Object.freeze(records));
  return message;
}

// The records of a message's bytes; NdefFormatError when they do not parse.
function recordsOf(bytes) {
  return decodeRecords(bytes).map((wire) => makeRecord(recordFields(wire)));
}

export class NDEFRecord {
  constructor(recordInit) {
    if (arguments.length === 0) throw new TypeError("NDEFRecord needs an NDEFRecordInit.");
    recordState.set(this, shownFields(createRecord(recordInit).fields));
  }

  get recordType() {
    return stateOf(recordState, this, "NDEFRecord").recordType;
  }

  get mediaType() {
    return stateOf(recordState, this, "NDEFRecord").mediaType;
  }

  get id() {
    return stateOf(recordState, this, "NDEFRecord").id;
  }

  get data() {
    return stateOf(recordState, this, "NDEFRecord").data;
  }

  get encoding() {
    return stateOf(recordState, this, "NDEFRecord").encoding;
  }

  get lang() {
    return stateOf(recordState, this, "NDEFRecord").lang;
  }

  /**
   * The records of a smart poster's, an external or a local type record's
   * payload; null when the payload is no NDEF message; NotSupportedError for
   * the other record types, whose payload never is one.
   */
  toRecords() {
    const { recordType, data } = stateOf(recordState, this, "NDEFRecord");
    if (recordType !== "smart-poster" && !recordType.startsWith(":") && !isExternalType(recordType))
      throw new DOMException(`A "${recordType}" record holds no records.`, "NotSupportedError");
    if (data === null) return null;
    try {
      const records = recordsOf(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
      return records.length > 0 ? records : null;
    } catch (error) {
      if (error instanceof NdefFormatError) return null;
      throw error;
    }
  }
}

export class NDEFMessage {
  constructor(messageInit) {
    if (arguments.length === 0) throw new TypeError("NDEFMessage needs an NDEFMessageInit.");
    messageState.set(this, Object.freeze(createMessage(messageInit).map((record) => makeRecord(record.fields))));
  }

  get records() {
    return stateOf(messageState, this, "NDEFMessage");
  }
}

// The init dictionaries of the reading events this module makes: their
// message is an NDEFMessage already (possibly of no records, for an empty tag).
const internalInits = new WeakSet();

export class NDEFReadingEvent extends Event {
  #serialNumber;
  #message;

  constructor(type, readingEventInitDict) {
    if (arguments.length < 2) throw new TypeError("NDEFReadingEvent needs a type and an NDEFReadingEventInit.");
    const init = dictionary(readingEventInitDict, "NDEFReadingEventInit");
    if (init.message === undefined) throw new TypeError("NDEFReadingEventInit.message is required.");
    super(type, init);
    this.#serialNumber = init.serialNumber === undefined || init.serialNumber === null ? "" : String(init.serialNumber);
    this.#message = internalInits.has(init) ? init.message : new NDEFMessage(init.message);
  }

  get serialNumber() {
    return this.#serialNumber;
  }

  get message() {
    return this.#message;
  }
}

function readingEvent(records, serialNumber) {
  const init = { serialNumber, message: makeMessage(records) };
  internalInits.add(init);
  return new NDEFReadingEvent("reading", init);
}

// ---- NDEFReader ----

// The page's pending write() and makeReadOnly(): a new one aborts the one
// before, whichever reader made it, as there is one reader to write with.
const pendingOperations = { write: null, makeReadOnly: null };

export class NDEFReader extends EventTarget {
  #handlers = { reading: null, readingerror: null };
  #listening = new Set(); // the event types whose handler's listener is added
  #scan = null; // { stream, listener, signal, onAbort } while scanning

  get onreading() {
    return this.#handlers.reading;
  }

  set onreading(handler) {
    this.#setHandler("reading", handler);
  }

  get onreadingerror() {
    return this.#handlers.readingerror;
  }

  set onreadingerror(handler) {
    this.#setHandler("readingerror", handler);
  }

  // An event handler attribute: one listener, added when the first handler
  // is set, calls whichever handler is set at the time.
  #setHandler(type, handler) {
    this.#handlers[type] = typeof handler === "function" ? handler : null;
    if (this.#handlers[type] === null || this.#listening.has(type)) return;
    this.#listening.add(type);
    this.addEventListener(type, (event) => this.#handlers[type]?.call(this, event));
  }

  /**
   * Delivers a reading event for each tag put on the reader (readingerror
   * for one whose message cannot be read) until `signal` aborts. Resolves once
   * the service's event stream is open.
   */
  async scan(options = {}) {
    const opts = dictionary(options, "NDEFScanOptions");
    const signal = signalOf(opts, "NDEFScanOptions", false);
    if (signal?.aborted) throw signal.reason;
    if (this.#scan) throw new DOMException("A scan() is already running on this NDEFReader.", "InvalidStateError");
    const stream = readingStream(service());
    const listener = {
      reading: (bytes, serialNumber) => this.#reading(bytes, serialNumber),
      readingError: () => this.dispatchEvent(new Event("readingerror")),
    };
    const scan = { stream, listener, signal, onAbort: null };
    this.#scan = scan;
    if (signal) {
      scan.onAbort = () => this.#stopScan(scan, signal.reason);
      signal.addEventListener("abort", scan.onAbort, { once: true });
    }
    try {
      await stream.join(listener);
    } catch (error) {
      this.#stopScan(scan);
      throw signal?.aborted ? signal.reason : error;
    }
  }

  #stopScan(scan, reason) {
    if (this.#scan !== scan) return;
    this.#scan = null;
    scan.signal?.removeEventListener("abort", scan.onAbort);
    scan.stream.leave(scan.listener, reason);
  }

  #reading(bytes, serialNumber) {
    let records;
    try {
      records = recordsOf(bytes);
    } catch (error) {
      if (!(error instanceof NdefFormatError)) throw error;
      this.dispatchEvent(new Event("readingerror"));
      return;
    }
    this.dispatchEvent(readingEvent(records, serialNumber));
  }

  /**
   * Writes `message` (a string: one text record; a BufferSource: one mime
   * record; or an NDEFMessageInit) to the next tag put on the reader, or to
   * the one lying there if it was not written during this placement.
   * `overwrite: false` refuses a tag that holds records (NotAllowedError).
   */
  async write(message, options = {}) {
    const opts = dictionary(options, "NDEFWriteOptions");
    const signal = signalOf(opts, "NDEFWriteOptions");
    const overwrite = opts.overwrite === undefined ? true : Boolean(opts.overwrite);
    if (signal?.aborted) throw signal.reason;
    if (message === undefined || message === null) throw new TypeError("write() needs a message.");
    // Web IDL's union: objects are messages (or bytes), other values strings.
    const objectLike = typeof message === "object" || typeof message === "function";
    const bytes = encodeMessageSource(objectLike ? message : String(message));
    const query = (overwrite ? "?" : "?overwrite=false&") + `wait=${WAIT_SECONDS}`;
    await tagOperation("write", "/ndef" + query, bytes, signal);
  }

  /**
   * Makes the next tag put on the reader read-only, or the one lying there if
   * it was not written during this placement; for good on a Type 2 tag. The
   * service lets only the origins NFC_BRIDGE_ALLOWED_ORIGINS lists do this
   * (NotAllowedError); a tag that cannot be locked is NotSupportedError, a
   * lock that failed part way NetworkError.
   */
  async makeReadOnly(options = {}) {
    const opts = dictionary(options, "NDEFMakeReadOnlyOptions");
    const signal = signalOf(opts, "NDEFMakeReadOnlyOptions");
    if (signal?.aborted) throw signal.reason;
    await tagOperation("makeReadOnly", `${READ_ONLY_ROUTE}?wait=${WAIT_SECONDS}`, null, signal);
  }
}

// A request that waits at the service for a tag: write() (with the message's
// bytes) or makeReadOnly() (without). It ends when the service answers, or
// when it is aborted: by `signal`, by a newer call of its kind, or by the page
// being hidden; an aborted fetch closes the connection, which ends the wait
// at the service before anything is written.
async function tagOperation(kind, path, body, signal) {
  const svc = service();
  const doc = svc.document;
  if (doc?.visibilityState === "hidden")
    throw new DOMException(`${kind}() while the page is hidden: NFC waits until it is shown.`, "AbortError");
  const controller = new AbortController();
  pendingOperations[kind]?.abort(new DOMException(`A newer ${kind}() took this one's place.`, "AbortError"));
  pendingOperations[kind] = controller;
  const onAbort = () => controller.abort(signal.reason);
  const onVisibility = () => {
    if (doc.visibilityState === "hidden")
      controller.abort(new DOMException(`The page was hidden during ${kind}().`, "AbortError"));
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  doc?.addEventListener?.("visibilitychange", onVisibility);
  try {
    for (;;) {
      const reply = await post(svc, path, body, controller.signal);
      if (reply.code === 200) return;
      const code = errorCode(reply.error);
      if (code !== "NO_TAG_IN_TIME") throw webNfcError(code, reply.error);
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
    doc?.removeEventListener?.("visibilitychange", onVisibility);
    if (pendingOperations[kind] === controller) pendingOperations[kind] = null;
  }
}

// One POST to the service: its reply object ({ code: 200, ... } or { error }),
// else the DOMException for why there is none.
async function post(svc, path, body, abortSignal) {
  const init = { method: "POST", cache: "no-store", signal: abortSignal };
  if (body) {
    init.body = body;
    // Not a type a form could send: the browser asks the service first (a
    // preflight), which the service answers for the origins it allows.
    init.headers = { "Content-Type": "application/octet-stream" };
  }
  let response;
  try {
    response = await svc.fetch(svc.baseUrl + path, init);
  } catch (cause) {
    if (abortSignal.aborted) throw abortSignal.reason;
    // The browser tells the page nothing more: GET /status tells the
    // service's refusal, the browser's and nothing answering apart.
    const diagnosed = await svc.bridge.diagnose(cause);
    if (abortSignal.aborted) throw abortSignal.reason;
    throw diagnosed
      ? webNfcError(diagnosed.code, diagnosed.message)
      : webNfcError("CONNECTION_LOST", `The connection to nfc-bridge at ${svc.baseUrl} broke off.`);
  }
  let reply;
  try {
    reply = await response.json();
  } catch {
    if (abortSignal.aborted) throw abortSignal.reason;
    reply = null;
  }
  if (reply && (reply.code === 200 || typeof reply.error === "string")) return reply;
  // A service older than the route answers its plain-text 404.
  if (response.status === 404)
    throw webNfcError(
      PAGE_ERRORS.UNEXPECTED_ANSWER,
      `nfc-bridge at ${svc.baseUrl} has no POST ${path.split("?")[0]}: an older version of the service.`,
    );
  throw webNfcError(PAGE_ERRORS.UNEXPECTED_ANSWER, `Unexpected answer: HTTP ${response.status}`);
}

/**
 * Defines NDEFReader, NDEFMessage, NDEFRecord and NDEFReadingEvent on
 * `target` (the page's global object) unless it has an NDEFReader of its own,
 * as Chrome on Android has: the browser's Web NFC stays. The names installed.
 */
export function installWebNfc(target = globalThis) {
  if ("NDEFReader" in target) return [];
  const classes = { NDEFReader, NDEFMessage, NDEFRecord, NDEFReadingEvent };
  const installed = [];
  for (const [name, value] of Object.entries(classes)) {
    if (name in target) continue;
    Object.defineProperty(target, name, { value, writable: true, configurable: true, enumerable: false });
    installed.push(name);
  }
  return installed;
}
