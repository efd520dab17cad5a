// The one event stream (GET /events?ndef=1) that every scanning NDEFReader of
// a page shares: browsers allow about six connections per host across all
// tabs, so a page with several readers must not hold one each. The stream is
// open while a reader scans and the page is shown: while the page is hidden
// Web NFC delivers no readings, and the connection is better left to other
// tabs.
import { reconnectDelay } from "./nfc-bridge.js";

// The streams by their address (a page normally has one service).
const streams = new Map();

/**
 * The stream of `service` ({ url, EventSource, document, diagnose }), made on
 * first use. `diagnose` answers why the stream failed, as an Error.
 */
export function readingStream(service) {
  let stream = streams.get(service.url);
  if (!stream) {
    const made = new ReadingStream(service, () => streams.get(service.url) === made && streams.delete(service.url));
    stream = made;
    streams.set(service.url, stream);
  }
  return stream;
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class ReadingStream {
  #service;
  #onEmpty;
  // The listeners ({ reading(bytes, serialNumber), readingError(text, serialNumber) }).
  #listeners = new Set();
  // The listeners whose join() waits for the stream to open: listener -> { resolve, reject }.
  #waiting = new Map();
  #source = null;
  #open = false;
  #timer = null;
  #attempt = 0;
  #onVisibility = () => (this.#hidden() ? this.#disconnect() : this.#connect());

  constructor(service, onEmpty) {
    this.#service = service;
    this.#onEmpty = onEmpty;
  }

  /** Adds `listener`; resolves once the stream is open, rejects with why it cannot open. */
  join(listener) {
    if (this.#listeners.size === 0) this.#service.document?.addEventListener?.("visibilitychange", this.#onVisibility);
    this.#listeners.add(listener);
    if (this.#open) return Promise.resolve();
    const joined = new Promise((resolve, reject) => this.#waiting.set(listener, { resolve, reject }));
    this.#connect();
    return joined;
  }

  /** Removes `listener`; a join() still waiting rejects with `reason`. The last one out closes the stream. */
  leave(listener, reason = new DOMException("The scan was stopped.", "AbortError")) {
    this.#waiting.get(listener)?.reject(reason);
    this.#waiting.delete(listener);
    if (!this.#listeners.delete(listener) || this.#listeners.size > 0) return;
    this.#disconnect();
    this.#service.document?.removeEventListener?.("visibilitychange", this.#onVisibility);
    this.#onEmpty();
  }

  #hidden() {
    return this.#service.document?.visibilityState === "hidden";
  }

  #connect() {
    if (this.#source || this.#timer !== null || this.#listeners.size === 0 || this.#hidden()) return;
    const source = new this.#service.EventSource(this.#service.url);
    this.#source = source;
    source.addEventListener("reading", (event) => this.#deliver(event, "reading"));
    source.addEventListener("readingerror", (event) => this.#deliver(event, "readingerror"));
    source.onopen = () => {
      if (this.#source !== source) return;
      this.#open = true;
      this.#attempt = 0;
      for (const { resolve } of this.#waiting.values()) resolve();
      this.#waiting.clear();
    };
    // EventSource shows no status and would retry at its own pace: the stream
    // is closed, joins still waiting are told why (GET /status), and the
    // stream opens again for the readers already scanning, with a growing delay.
    source.onerror = async () => {
      if (this.#source !== source) return;
      this.#disconnect();
      const failed = [...this.#waiting.values()];
      for (const listener of this.#waiting.keys()) this.#listeners.delete(listener);
      this.#waiting.clear();
      if (this.#listeners.size > 0) {
        this.#timer = setTimeout(() => {
          this.#timer = null;
          this.#connect();
        }, reconnectDelay(this.#attempt++));
      } else {
        this.#service.document?.removeEventListener?.("visibilitychange", this.#onVisibility);
        this.#onEmpty();
      }
      if (failed.length === 0) return;
      const error = await this.#service.diagnose();
      for (const { reject } of failed) reject(error);
    };
  }

  #disconnect() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#source?.close();
    this.#source = null;
    this.#open = false;
  }

  // A reading (or the service's failure to read a tag) to every listener,
  // unless the page is hidden.
  #deliver(event, type) {
    if (this.#hidden()) return;
    let body;
    try {
      body = JSON.parse(event.data);
    } catch {
      body = null;
    }
    const serialNumber = typeof body?.serialNumber === "string" ? body.serialNumber : "";
    let bytes = null;
    if (type === "reading" && typeof body?.message === "string") {
      try {
        bytes = decodeBase64(body.message);
      } catch {
        bytes = null;
      }
    }
    for (const listener of [...this.#listeners]) {
      if (this.#waiting.has(listener)) continue;
      if (bytes) listener.reading(bytes, serialNumber);
      else listener.readingError(typeof body?.error === "string" ? body.error : "unreadable reading", serialNumber);
    }
  }
}
