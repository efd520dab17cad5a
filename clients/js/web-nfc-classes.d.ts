// Type declarations of web-nfc-classes.js: Web NFC's interfaces, as module
// exports (also of nfc-bridge.js). Being module-scoped, they stand beside the
// global declarations of @types/w3c-web-nfc without clashing; the global names
// that import "./web-nfc.js" installs are typed by that package, or by
// web-nfc-global.d.ts.

export type NDEFMessageSource = string | BufferSource | NDEFMessageInit;
export type NDEFRecordDataSource = string | BufferSource | NDEFMessageInit;

export interface NDEFMessageInit {
  records: NDEFRecordInit[];
}

export interface NDEFRecordInit {
  /** "empty", "text", "url", "absolute-url", "mime", "smart-poster", "unknown", an external type ("example.com:type") or, inside a smart poster or external record, a local type (":name"). */
  recordType: string;
  /** "mime" records only; "application/octet-stream" unless given. */
  mediaType?: string;
  id?: string;
  /** Text records: "utf-8" (a string's only one), "utf-16", "utf-16be" or "utf-16le" for bytes. */
  encoding?: string;
  /** Text records: the document's language (<html lang>), else "en", unless given. */
  lang?: string;
  data?: NDEFRecordDataSource;
}

export declare class NDEFMessage {
  constructor(messageInit: NDEFMessageInit);
  readonly records: ReadonlyArray<NDEFRecord>;
}

export declare class NDEFRecord {
  constructor(recordInit: NDEFRecordInit);
  readonly recordType: string;
  readonly mediaType: string | null;
  readonly id: string | null;
  readonly data: DataView | null;
  readonly encoding: string | null;
  readonly lang: string | null;
  /** The records inside a smart poster, external or local type record; null when its payload is no NDEF message. */
  toRecords(): NDEFRecord[] | null;
}

export interface NDEFReadingEventInit extends EventInit {
  serialNumber?: string | null;
  message: NDEFMessageInit;
}

export declare class NDEFReadingEvent extends Event {
  constructor(type: string, readingEventInitDict: NDEFReadingEventInit);
  /** The tag's UID as the service gives it, e.g. "04:a2:2b:6a:3c:5d:80". */
  readonly serialNumber: string;
  readonly message: NDEFMessage;
}

export interface NDEFWriteOptions {
  /** false: refuse a tag that holds records (NotAllowedError). */
  overwrite?: boolean;
  signal?: AbortSignal | null;
}

export interface NDEFMakeReadOnlyOptions {
  signal?: AbortSignal | null;
}

export interface NDEFScanOptions {
  signal?: AbortSignal;
}

export interface NDEFReaderEventMap {
  reading: NDEFReadingEvent;
  readingerror: Event;
}

export declare class NDEFReader extends EventTarget {
  constructor();
  onreading: ((this: NDEFReader, event: NDEFReadingEvent) => any) | null;
  onreadingerror: ((this: NDEFReader, event: Event) => any) | null;
  scan(options?: NDEFScanOptions): Promise<void>;
  write(message: NDEFMessageSource, options?: NDEFWriteOptions): Promise<void>;
  /** Only for origins NFC_BRIDGE_ALLOWED_ORIGINS lists (NotAllowedError); for good on a Type 2 tag. */
  makeReadOnly(options?: NDEFMakeReadOnlyOptions): Promise<void>;
  addEventListener<K extends keyof NDEFReaderEventMap>(
    type: K,
    listener: (this: NDEFReader, event: NDEFReaderEventMap[K]) => any,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof NDEFReaderEventMap>(
    type: K,
    listener: (this: NDEFReader, event: NDEFReaderEventMap[K]) => any,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions): void;
}

export interface WebNfcOptions {
  /** Where the service listens: DEFAULT_BASE_URL unless set. */
  baseUrl?: string;
  /** Stand-ins for the browser's own, for tests. */
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
  document?: Document;
  permissions?: Permissions | null;
}

/** Sets where the Web NFC classes find the service; options left out keep their setting. */
export declare function configureWebNfc(options?: WebNfcOptions): void;

/** Defines the four classes on `target` unless it has an NDEFReader; the names defined. */
export declare function installWebNfc(
  target?: object,
): Array<"NDEFReader" | "NDEFMessage" | "NDEFRecord" | "NDEFReadingEvent">;
