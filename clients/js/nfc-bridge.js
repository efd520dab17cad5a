// nfc-bridge client: the routes of the nfc-bridge service on this computer
// (UID, write, read, status, live card events) for web pages. A plain ES module:
// no dependencies, no build step.
//
// Every request of NfcBridge but writeMessage() is a "simple" cross-origin
// request (a plain GET, a form-encoded POST, an EventSource), so the browser
// sends no preflight. writeMessage() and the Web NFC classes
// (web-nfc-classes.js, exported here too) send the message's bytes as
// application/octet-stream, which the browser asks the service about first (a
// preflight).

import { encodeMessageSource } from "./web-nfc-records.js";

/** Where the service listens unless told otherwise. */
export const DEFAULT_BASE_URL = "http://127.0.0.1:8088";

/**
 * The codes of the service's error texts: one row for each row of the error
 * table in the service's README (the test of this package checks both agree),
 * in that order. `texts` are the README's forms; `match` recognises the text
 * as the service sends it.
 */
export const SERVICE_ERRORS = Object.freeze([
  { code: "READER_UNAVAILABLE", texts: ["讀卡機未連接"], match: /^讀卡機未連接$/ },
  { code: "NO_READER", texts: ["No NFC reader found"], match: /^No NFC reader found$/ },
  { code: "READER_NOT_MATCHED", texts: ['No NFC reader matches "VALUE"'], match: /^No NFC reader matches ".*"$/s },
  // /writenfc, /readnfc and the card event pass PC/SC's own texts on where
  // /getnfcid says 請將卡片放置讀卡機上: "no smart card" (8010000C) and "the card
  // was removed" (80100069) mean the same to a page, so they get this code too.
  {
    code: "NO_CARD",
    texts: ["請將卡片放置讀卡機上"],
    match: /^(請將卡片放置讀卡機上$|scard: error\((8010000c|80100069)\): )/i,
  },
  { code: "NO_TAG_IN_TIME", texts: ["no tag within S s"], match: /^no tag within \d+ s$/ },
  { code: "PCSC_ERROR", texts: ["scard: error(…): …"], match: /^scard: error\([0-9a-f]+\): /s },
  {
    code: "DATA_TOO_LONG",
    texts: ["data too long: N bytes (at most 65526)", "data too long: N bytes (at most 65534)"],
    match: /^data too long: \d+ bytes \(at most \d+\)$/,
  },
  {
    code: "BODY_TOO_LONG",
    texts: ["data too long: body over the form limit"],
    match: /^data too long: body over the form limit$/,
  },
  {
    code: "WRONG_CONTENT_TYPE",
    texts: ["NDEF message must be sent as application/octet-stream"],
    match: /^NDEF message must be sent as application\/octet-stream$/,
  },
  {
    code: "NDEF_MALFORMED",
    texts: ["NDEF message malformed: WHAT at byte N"],
    match: /^NDEF message malformed: .+ at byte \d+$/s,
  },
  {
    code: "BAD_PARAMETER",
    texts: [
      'overwrite is "VALUE", not true or false',
      'wait is "VALUE", not a number of seconds from 0 to 600',
      'readonly is "VALUE", not 1 or 0',
    ],
    match: /^(overwrite|wait|readonly) is ".*", not /s,
  },
  {
    code: "TAG_TOO_SMALL",
    texts: ["data too long for this tag: N bytes, the tag holds M"],
    match: /^data too long for this tag: \d+ bytes, the tag holds \d+$/,
  },
  { code: "TAG_READ_ONLY", texts: ["tag is read-only"], match: /^tag is read-only$/ },
  {
    code: "CANNOT_BE_READ_ONLY",
    texts: ["tag cannot be made read-only"],
    match: /^tag cannot be made read-only$/,
  },
  { code: "TAG_HOLDS_MESSAGE", texts: ["tag holds a message"], match: /^tag holds a message$/ },
  {
    code: "UNSUPPORTED_TAG",
    texts: ["unsupported NDEF mapping version M.N"],
    match: /^unsupported NDEF mapping version \d+\.\d+$/,
  },
  {
    code: "WRITE_REFUSED",
    texts: [
      "寫入失敗: page P answered XX YY",
      "寫入失敗: block N answered XX YY",
      "寫入失敗: file E1 0X answered XX YY",
      "寫入失敗: NDEF application answered XX YY",
    ],
    match: /^寫入失敗: (page \d+|block \d+|file \S+ \S+|NDEF application) answered /,
  },
  {
    code: "WRITE_NOT_KEPT",
    texts: [
      "寫入失敗: page P reads back XX XX XX XX",
      "寫入失敗: block N reads back XX … XX",
      "寫入失敗: file E1 0X reads back XX … at offset N",
    ],
    match: /^寫入失敗: (page \d+|block \d+|file \S+ \S+) reads back /,
  },
  {
    code: "UNSUPPORTED_CARD",
    texts: ["unsupported card: NAME", "unsupported card: NAME without an NFC format"],
    match: /^unsupported card: /s,
  },
  {
    code: "READER_NOT_ANSWERING",
    texts: ["reader not answering after N s"],
    match: /^reader not answering after \d+ s$/,
  },
  { code: "SERVICE_STOPPING", texts: ["service stopping"], match: /^service stopping$/ },
  { code: "NO_NDEF_MESSAGE", texts: ["no NDEF message on the tag"], match: /^no NDEF message on the tag$/ },
  { code: "UNSUPPORTED_RECORD", texts: ["unsupported record type T"], match: /^unsupported record type /s },
  {
    code: "NDEF_LENGTH_DAMAGED",
    texts: ["NDEF message damaged: length L past the data area (M bytes)"],
    match: /^NDEF message damaged: length \d+ past the data area \(\d+ bytes\)$/,
  },
  {
    code: "NDEF_RECORD_DAMAGED",
    texts: [
      "NDEF message damaged: record past the message end (L bytes)",
      "NDEF message damaged: language code past the record end",
    ],
    match: /^NDEF message damaged: (record past the message end \(\d+ bytes\)|language code past the record end)$/,
  },
  {
    code: "NDEF_DAMAGED",
    texts: ["NDEF message damaged: WHAT at byte N"],
    match: /^NDEF message damaged: .+ at byte \d+$/s,
  },
  {
    code: "READ_FAILED",
    texts: [
      "read failed: page P answered XX YY",
      "read failed: block N answered XX YY",
      "read failed: file E1 0X answered XX YY",
      "read failed: NDEF application answered XX YY",
      "read failed: block N is not readable",
    ],
    match: /^read failed: ((page \d+|block \d+|file \S+ \S+|NDEF application) answered |block \d+ is not readable$)/,
  },
  { code: "ORIGIN_NOT_ALLOWED", texts: ["origin not allowed: ORIGIN"], match: /^origin not allowed: /s },
  { code: "HOST_NOT_ALLOWED", texts: ["host not allowed: HOST"], match: /^host not allowed: /s },
]);

/** The codes of the page's own side: what the browser keeps from the page. */
export const PAGE_ERRORS = Object.freeze({
  /** Nothing answers at the base URL: the service is not running (or not reachable from here). */
  SERVICE_UNREACHABLE: "SERVICE_UNREACHABLE",
  /** The browser's local network permission was denied to this page. */
  PERMISSION_DENIED: "PERMISSION_DENIED",
  /** An answer that is not the service's reply object (another program on the port?). */
  UNEXPECTED_ANSWER: "UNEXPECTED_ANSWER",
  /** A service text this client does not know (a newer service). */
  UNKNOWN_ERROR: "UNKNOWN_ERROR",
  /** write() refused the address before any request: the tag would hold a broken link. */
  INVALID_ADDRESS: "INVALID_ADDRESS",
});

/** The one error type of this client: a stable `code`, and the service's own text as `message`. */
export class NfcBridgeError extends Error {
  constructor(code, message, options = {}) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = "NfcBridgeError";
    this.code = code;
    /** The HTTP status of the answer, when there was one. */
    this.status = options.status;
  }
}

/** The code of a service's error text; UNKNOWN_ERROR for a text no row knows. */
export function errorCode(text) {
  const row = SERVICE_ERRORS.find((r) => r.match.test(String(text)));
  return row ? row.code : PAGE_ERRORS.UNKNOWN_ERROR;
}

/** An NfcBridgeError from a service's error text. */
export function serviceError(text, status) {
  return new NfcBridgeError(errorCode(text), String(text), { status });
}

/**
 * Why write() refuses `data` (the address with its leading "https://" taken
 * off), or null. The service writes "https://" + data as it is given, so an
 * empty one leaves the tag holding "https://" alone, and one with a scheme of
 * its own ("http://...", "https://..." again, "ftp://...") a link no phone
 * opens: "https://http://...". A host with a port ("example.com:8080/x") has
 * no "//" after its colon and stays as it is.
 */
export function addressProblem(data) {
  if (data.trim() === "") return 'No address to write: the tag would hold "https://" alone.';
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(data);
  if (scheme)
    return (
      `The address has a scheme of its own: the tag would hold "https://${data}". ` +
      `Give it without "${scheme[0]}".`
    );
  return null;
}

/**
 * The delay before reconnect attempt `attempt` (0 for the first after a
 * failure): `first`, doubled with each further attempt, never more than `max`.
 */
export function reconnectDelay(attempt, { first = 1000, max = 30000 } = {}) {
  return Math.min(first * 2 ** Math.max(0, attempt), max);
}

/**
 * One event of GET /events as the client hands it on:
 *   card:    { type: "card", reader, uid } or { type: "card", reader, uid: "", error: NfcBridgeError }
 *            (reader "" and READER_NOT_MATCHED: no listed reader is the one the service was set to use)
 *   removed: { type: "removed", reader }
 *   readers: { type: "readers", readers }
 * null for an event this client does not know or cannot read.
 */
export function parseEvent(type, data) {
  let body;
  try {
    body = JSON.parse(data);
  } catch {
    return null;
  }
  if (body === null || typeof body !== "object") return null;
  switch (type) {
    case "card":
      if (typeof body.reader !== "string" || typeof body.sid !== "string") return null;
      if (typeof body.error === "string") return { type, reader: body.reader, uid: "", error: serviceError(body.error) };
      return { type, reader: body.reader, uid: body.sid };
    case "removed":
      return typeof body.reader === "string" ? { type, reader: body.reader } : null;
    case "readers":
      return Array.isArray(body.readers) && body.readers.every((r) => typeof r === "string")
        ? { type, readers: body.readers }
        : null;
    default:
      return null;
  }
}

/**
 * The browser's local network permission for this page: "granted", "denied",
 * "prompt", or "unknown" where the browser has none. A hint only: some
 * browsers report "prompt" also where they enforce nothing.
 */
export async function localNetworkPermission(permissions = globalThis.navigator?.permissions) {
  if (!permissions || typeof permissions.query !== "function") return "unknown";
  // Chrome 145 split the permission; "local-network-access" is the older name.
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      const status = await permissions.query({ name });
      if (status && typeof status.state === "string") return status.state;
    } catch {
      // A name the browser does not know: try the next.
    }
  }
  return "unknown";
}

/** The client of one nfc-bridge service. */
export class NfcBridge {
  /**
   * @param {object} [options]
   * @param {string} [options.baseUrl] where the service listens (DEFAULT_BASE_URL)
   * @param {typeof fetch} [options.fetch] and the next ones: stand-ins for tests
   */
  constructor(options = {}) {
    this.baseUrl = String(options.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, "");
    this._fetch = options.fetch ?? globalThis.fetch?.bind(globalThis);
    this._EventSource = options.EventSource ?? globalThis.EventSource;
    this._permissions = options.permissions ?? globalThis.navigator?.permissions;
  }

  /** The UID of the card on the reader, e.g. "04A22B6A3C5D80". */
  async readUid() {
    return (await this._call("/getnfcid")).sid;
  }

  /**
   * Writes a web address to the tag as an NDEF URI record: the tag opens
   * "https://" + `address` (a leading "https://" is taken off: the service puts
   * it in front itself). Resolves with the service's success text. Rejects
   * with INVALID_ADDRESS, before any request, an address that would leave a
   * broken link on the tag (see addressProblem()).
   */
  async write(address) {
    const data = String(address).replace(/^https:\/\//i, "");
    const problem = addressProblem(data);
    if (problem) throw new NfcBridgeError(PAGE_ERRORS.INVALID_ADDRESS, problem);
    const reply = await this._call("/writenfc", { method: "POST", body: new URLSearchParams({ data }) });
    return reply.msg;
  }

  /**
   * Writes an NDEF message with POST /ndef and resolves with the tag's serial
   * number ("04:a2:2b:6a:3c:5d:80"). `message` is what Web NFC's write()
   * takes: a string (one text record), a BufferSource (one mime record) or an
   * NDEFMessageInit; one that cannot be written throws TypeError or a
   * "SyntaxError" DOMException before any request, as NDEFRecord does.
   *
   * Options: `readOnly: true` makes the tag read-only once the message reads
   * back, in the same tap (?readonly=1; for good on a Type 2 tag, and only
   * for a page whose origin NFC_BRIDGE_ALLOWED_ORIGINS lists);
   * `overwrite: false` refuses a tag that holds records (TAG_HOLDS_MESSAGE);
   * `wait: S` waits up to S seconds (0 to 600) for a tag not written during
   * its placement (NO_TAG_IN_TIME after that), where without it the card
   * lying on the reader is written (NO_CARD when there is none); `signal`
   * ends the request, and with it the service's wait, and rejects with its
   * reason.
   */
  async writeMessage(message, options = {}) {
    const { readOnly = false, overwrite = true, wait, signal } = options ?? {};
    if (signal?.aborted) throw signal.reason;
    const body = encodeMessageSource(message);
    const query = new URLSearchParams();
    if (!overwrite) query.set("overwrite", "false");
    if (readOnly) query.set("readonly", "1");
    if (wait !== undefined) query.set("wait", String(wait));
    const path = "/ndef" + (query.toString() ? `?${query}` : "");
    const headers = { "Content-Type": "application/octet-stream" };
    const reply = await this._call(path, { method: "POST", headers, body, signal });
    return reply.serialNumber;
  }

  /** What the tag holds: { uri } (a web address, "" for an empty tag) or { text }. */
  async read() {
    const reply = await this._call("/readnfc");
    return typeof reply.text === "string" ? { text: reply.text } : { uri: reply.uri };
  }

  /** { version, readers, reader, card }: the service, its readers and the card. */
  async status() {
    const reply = await this._call("/status");
    return { version: reply.version, readers: reply.readers, reader: reply.reader, card: reply.card };
  }

  /** See localNetworkPermission(). */
  permission() {
    return localNetworkPermission(this._permissions);
  }

  /**
   * Why the service cannot be reached from this page: an NfcBridgeError with
   * ORIGIN_NOT_ALLOWED or HOST_NOT_ALLOWED (the service's refusal, read from
   * GET /status), PERMISSION_DENIED, or SERVICE_UNREACHABLE; null when the
   * service answers.
   */
  async diagnose(cause) {
    let response;
    try {
      response = await this._fetch(this.baseUrl + "/status", { cache: "no-store" });
    } catch (error) {
      if ((await this.permission()) === "denied")
        return new NfcBridgeError(
          PAGE_ERRORS.PERMISSION_DENIED,
          "The browser's local network permission was denied to this page.",
          { cause: cause ?? error },
        );
      return new NfcBridgeError(PAGE_ERRORS.SERVICE_UNREACHABLE, `Cannot reach nfc-bridge at ${this.baseUrl}.`, {
        cause: cause ?? error,
      });
    }
    const reply = await response.json().catch(() => null);
    if (reply && typeof reply.error === "string") return serviceError(reply.error, response.status);
    if (!reply || reply.code !== 200)
      return new NfcBridgeError(PAGE_ERRORS.UNEXPECTED_ANSWER, `Unexpected answer: HTTP ${response.status}`, {
        status: response.status,
      });
    return null;
  }

  /**
   * Follows the card on the reader through GET /events. `handlers` are called
   * with the parsed events (see parseEvent): onCard, onRemoved, onReaders; onOpen
   * when the stream is open; onError with an NfcBridgeError when it fails. After
   * a failure the stream is opened again after reconnectDelay(attempt, retry), so
   * it comes back after the service restarts. Returns { close() }.
   */
  events(handlers = {}, retry = {}) {
    const client = this;
    let source = null;
    let timer = null;
    let attempt = 0;
    let closed = false;

    const deliver = (type) => (message) => {
      const event = parseEvent(type, message.data);
      if (!event) return;
      const handler = { card: handlers.onCard, removed: handlers.onRemoved, readers: handlers.onReaders }[type];
      handler?.(event);
    };
    const open = () => {
      timer = null;
      if (closed) return;
      source = new client._EventSource(client.baseUrl + "/events");
      for (const type of ["card", "removed", "readers"]) source.addEventListener(type, deliver(type));
      source.onopen = () => {
        attempt = 0;
        handlers.onOpen?.();
      };
      source.onerror = async () => {
        // EventSource shows no status: a refused stream and a service that is
        // not running look the same. The client closes it, asks /status why,
        // and opens it again itself, with a growing delay.
        source.close();
        source = null;
        if (closed || timer !== null) return;
        const delay = reconnectDelay(attempt++, retry);
        timer = setTimeout(open, delay);
        const error =
          (await client.diagnose()) ??
          new NfcBridgeError(PAGE_ERRORS.SERVICE_UNREACHABLE, `The event stream of ${client.baseUrl} ended.`);
        if (!closed) handlers.onError?.(error);
      };
    };
    open();
    return {
      close() {
        closed = true;
        if (timer !== null) clearTimeout(timer);
        timer = null;
        source?.close();
        source = null;
      },
    };
  }

  // One request; the reply object when its code is 200, else an NfcBridgeError.
  async _call(path, init = {}) {
    let response;
    try {
      response = await this._fetch(this.baseUrl + path, { cache: "no-store", ...init });
    } catch (cause) {
      if (init.signal?.aborted) throw init.signal.reason;
      // The browser tells the page nothing more: ask /status why.
      throw (
        (await this.diagnose(cause)) ??
        new NfcBridgeError(PAGE_ERRORS.SERVICE_UNREACHABLE, `Cannot reach nfc-bridge at ${this.baseUrl}.`, { cause })
      );
    }
    let reply;
    try {
      reply = await response.json();
    } catch (cause) {
      if (init.signal?.aborted) throw init.signal.reason;
      throw new NfcBridgeError(PAGE_ERRORS.UNEXPECTED_ANSWER, `Unexpected answer: HTTP ${response.status}`, {
        status: response.status,
        cause,
      });
    }
    if (reply && reply.code === 200) return reply;
    if (reply && typeof reply.error === "string") throw serviceError(reply.error, response.status);
    throw new NfcBridgeError(PAGE_ERRORS.UNEXPECTED_ANSWER, `Unexpected answer: HTTP ${response.status}`, {
      status: response.status,
    });
  }
}

// Web NFC (NDEFReader, NDEFMessage, NDEFRecord, NDEFReadingEvent) on top of
// this service; import "./web-nfc.js" installs them as the page's own.
export {
  NDEFMessage,
  NDEFReader,
  NDEFReadingEvent,
  NDEFRecord,
  configureWebNfc,
  installWebNfc,
} from "./web-nfc-classes.js";
export { WEB_NFC_ERRORS } from "./web-nfc-errors.js";
