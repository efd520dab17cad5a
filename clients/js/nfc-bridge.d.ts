// Type declarations of nfc-bridge.js.

import type { NDEFMessageSource } from "./web-nfc-classes.js";

/** Where the service listens unless told otherwise: "http://127.0.0.1:8088". */
export declare const DEFAULT_BASE_URL: string;

/** Codes of the service's error texts (one per row of the README's error table). */
export type ServiceErrorCode =
  | "READER_UNAVAILABLE"
  | "NO_READER"
  | "READER_NOT_MATCHED"
  | "NO_CARD"
  | "NO_TAG_IN_TIME"
  | "PCSC_ERROR"
  | "DATA_TOO_LONG"
  | "BODY_TOO_LONG"
  | "WRONG_CONTENT_TYPE"
  | "NDEF_MALFORMED"
  | "BAD_PARAMETER"
  | "TAG_TOO_SMALL"
  | "TAG_READ_ONLY"
  | "CANNOT_BE_READ_ONLY"
  | "TAG_HOLDS_MESSAGE"
  | "UNSUPPORTED_TAG"
  | "WRITE_REFUSED"
  | "WRITE_NOT_KEPT"
  | "UNSUPPORTED_CARD"
  | "READER_NOT_ANSWERING"
  | "SERVICE_STOPPING"
  | "NO_NDEF_MESSAGE"
  | "UNSUPPORTED_RECORD"
  | "NDEF_LENGTH_DAMAGED"
  | "NDEF_RECORD_DAMAGED"
  | "NDEF_DAMAGED"
  | "READ_FAILED"
  | "ORIGIN_NOT_ALLOWED"
  | "HOST_NOT_ALLOWED";

/** Codes of the page's own side. */
export type PageErrorCode =
  | "SERVICE_UNREACHABLE"
  | "PERMISSION_DENIED"
  | "UNEXPECTED_ANSWER"
  | "UNKNOWN_ERROR"
  | "INVALID_ADDRESS";

export type ErrorCode = ServiceErrorCode | PageErrorCode;

export interface ServiceErrorRow {
  readonly code: ServiceErrorCode;
  /** The texts as the service's README writes them (placeholders in capitals). */
  readonly texts: readonly string[];
  readonly match: RegExp;
}

export declare const SERVICE_ERRORS: readonly ServiceErrorRow[];
export declare const PAGE_ERRORS: Readonly<{ [K in PageErrorCode]: K }>;

/** The one error type of the client: a stable `code`, the service's own text as `message`. */
export declare class NfcBridgeError extends Error {
  constructor(code: ErrorCode, message: string, options?: { status?: number; cause?: unknown });
  readonly name: "NfcBridgeError";
  readonly code: ErrorCode;
  /** The HTTP status of the answer, when there was one. */
  readonly status: number | undefined;
}

export declare function errorCode(text: string): ServiceErrorCode | "UNKNOWN_ERROR";
export declare function serviceError(text: string, status?: number): NfcBridgeError;

/**
 * Why write() refuses this address (its leading "https://" already taken off):
 * empty, or a scheme and "//" of its own; null when it is written.
 */
export declare function addressProblem(data: string): string | null;

export interface RetryOptions {
  /** Delay before the first reconnect, in ms (1000). */
  first?: number;
  /** Longest delay, in ms (30000). */
  max?: number;
}
export declare function reconnectDelay(attempt: number, options?: RetryOptions): number;

export interface CardEvent {
  type: "card";
  /** "" when readers are listed but none matches NFC_BRIDGE_READER (`error` is then READER_NOT_MATCHED). */
  reader: string;
  /** "" when reading the UID failed or no reader matches; `error` tells why. */
  uid: string;
  error?: NfcBridgeError;
}
export interface RemovedEvent {
  type: "removed";
  reader: string;
}
export interface ReadersEvent {
  type: "readers";
  readers: string[];
}
export type BridgeEvent = CardEvent | RemovedEvent | ReadersEvent;

export declare function parseEvent(type: string, data: string): BridgeEvent | null;

export type PermissionHint = "granted" | "denied" | "prompt" | "unknown";
export declare function localNetworkPermission(permissions?: Permissions): Promise<PermissionHint>;

export interface Status {
  /** The service's version, e.g. "0.1.0". */
  version: string;
  /** The readers PC/SC lists; empty when none. */
  readers: string[];
  /** The reader the card routes use; "" when none. */
  reader: string;
  /** A card lies on that reader. */
  card: boolean;
}

export type TagContent = { uri: string; text?: undefined } | { text: string; uri?: undefined };

export interface EventHandlers {
  onCard?: (event: CardEvent) => void;
  onRemoved?: (event: RemovedEvent) => void;
  onReaders?: (event: ReadersEvent) => void;
  onOpen?: () => void;
  onError?: (error: NfcBridgeError) => void;
}

export interface EventsHandle {
  close(): void;
}

export interface WriteMessageOptions {
  /** Make the tag read-only once the message reads back, in the same tap: for good on a Type 2 tag. Only for origins NFC_BRIDGE_ALLOWED_ORIGINS lists. */
  readOnly?: boolean;
  /** false: refuse a tag that holds records (TAG_HOLDS_MESSAGE). */
  overwrite?: boolean;
  /** Seconds (0 to 600) to wait for a tag not written during its placement; without it, the card lying on the reader. */
  wait?: number;
  /** Ends the request and the service's wait; the call rejects with its reason. */
  signal?: AbortSignal | null;
}

export interface NfcBridgeOptions {
  baseUrl?: string;
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
  permissions?: Permissions;
}

export declare class NfcBridge {
  constructor(options?: NfcBridgeOptions);
  readonly baseUrl: string;
  readUid(): Promise<string>;
  write(address: string): Promise<string>;
  /** POST /ndef: resolves with the tag's serial number, e.g. "04:a2:2b:6a:3c:5d:80". */
  writeMessage(message: NDEFMessageSource, options?: WriteMessageOptions): Promise<string>;
  read(): Promise<TagContent>;
  status(): Promise<Status>;
  permission(): Promise<PermissionHint>;
  diagnose(cause?: unknown): Promise<NfcBridgeError | null>;
  events(handlers?: EventHandlers, retry?: RetryOptions): EventsHandle;
}

// Web NFC on top of the service (web-nfc-classes.js); import "./web-nfc.js"
// installs the classes as the page's globals.
export {
  NDEFMessage,
  NDEFReader,
  NDEFReadingEvent,
  NDEFRecord,
  configureWebNfc,
  installWebNfc,
  type NDEFMakeReadOnlyOptions,
  type NDEFMessageInit,
  type NDEFMessageSource,
  type NDEFReaderEventMap,
  type NDEFReadingEventInit,
  type NDEFRecordDataSource,
  type NDEFRecordInit,
  type NDEFScanOptions,
  type NDEFWriteOptions,
  type WebNfcOptions,
} from "./web-nfc-classes.js";

/** The DOMException names of Web NFC's cases. */
export type WebNfcErrorName = "NotAllowedError" | "NotSupportedError" | "NotReadableError" | "NetworkError" | "SyntaxError";

export interface WebNfcErrorRow {
  /** A code of the client, or CONNECTION_LOST: a request broke off while the service still answers. */
  readonly code: ErrorCode | "CONNECTION_LOST";
  readonly name: WebNfcErrorName;
  /** The Web NFC case it is. */
  readonly why: string;
}

/** Which DOMException a Web NFC call rejects with for each failure (docs/web-pages.md shows the same). */
export declare const WEB_NFC_ERRORS: readonly WebNfcErrorRow[];
