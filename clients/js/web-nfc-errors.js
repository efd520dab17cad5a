// Which DOMException a Web NFC call (web-nfc-classes.js) rejects with for each
// failure of the service or of the page: one row for each code of
// nfc-bridge.js (SERVICE_ERRORS and PAGE_ERRORS, but INVALID_ADDRESS, which
// only NfcBridge.write() gives) and CONNECTION_LOST, named as Web NFC names
// the case it is. docs/web-pages.md ("Web NFC on the desktop") shows the same
// table to page authors.

/**
 * The rows: `code` as errorCode() gives it, `name` the DOMException's name,
 * `why` the Web NFC case it is. The DOMException's message is the service's
 * own text (or the client's, for the page's side).
 */
export const WEB_NFC_ERRORS = Object.freeze([
  // The reader and the service behind it.
  { code: "READER_UNAVAILABLE", name: "NotReadableError", why: "PC/SC cannot list readers: the adapter cannot be used (Web NFC: the UA may not access the adapter)" },
  { code: "NO_READER", name: "NotSupportedError", why: "no reader: there is no NFC adapter" },
  { code: "READER_NOT_MATCHED", name: "NotSupportedError", why: "none of the readers is the one the service was set to use: no NFC adapter" },
  { code: "PCSC_ERROR", name: "NotReadableError", why: "PC/SC is down or failed: the adapter cannot be used" },
  { code: "READER_NOT_ANSWERING", name: "NotReadableError", why: "the reader or pcscd hangs: the adapter cannot be used" },
  { code: "SERVICE_STOPPING", name: "NotReadableError", why: "the service stopped during the call: the adapter is gone until it is back" },
  // The tag.
  { code: "NO_CARD", name: "NetworkError", why: "the tag was lifted during the transfer (the service waits for a tag, so no tag at all does not come here)" },
  { code: "NO_TAG_IN_TIME", name: "NetworkError", why: "write() and makeReadOnly() do not pass this on: they ask again, as Web NFC waits for a tag without a time limit" },
  { code: "UNSUPPORTED_CARD", name: "NotSupportedError", why: "a card that is no NDEF tag, or a tag without an NFC format: the tag exposes no NDEF to write (Web NFC formats such a tag; the service leaves it alone)" },
  { code: "UNSUPPORTED_TAG", name: "NotSupportedError", why: "a tag of an NDEF mapping version the service does not write: no NDEF it can use" },
  { code: "TAG_READ_ONLY", name: "NotSupportedError", why: "the tag forbids writing: it exposes no NDEF for writing" },
  { code: "CANNOT_BE_READ_ONLY", name: "NotSupportedError", why: "makeReadOnly(): a Type 4 tag whose container refuses the change, or a MIFARE Classic card: no NDEF that can be made read-only" },
  { code: "TAG_TOO_SMALL", name: "NotSupportedError", why: "the message does not fit the tag: writing it again cannot help" },
  { code: "TAG_HOLDS_MESSAGE", name: "NotAllowedError", why: "overwrite: false, and the tag holds records" },
  { code: "WRITE_REFUSED", name: "NetworkError", why: "the tag refused a command: the transfer failed" },
  { code: "WRITE_NOT_KEPT", name: "NetworkError", why: "the tag reads back other than written: the transfer failed" },
  { code: "READ_FAILED", name: "NetworkError", why: "the tag refused a read: the transfer failed" },
  { code: "NDEF_LENGTH_DAMAGED", name: "NetworkError", why: "the tag's message could not be read whole: the transfer failed" },
  { code: "NDEF_RECORD_DAMAGED", name: "NetworkError", why: "the tag's message could not be read whole: the transfer failed" },
  { code: "NDEF_DAMAGED", name: "NetworkError", why: "the tag's message could not be read whole: the transfer failed" },
  { code: "NO_NDEF_MESSAGE", name: "NotSupportedError", why: "GET /readnfc only: no NDEF to read" },
  { code: "UNSUPPORTED_RECORD", name: "NotSupportedError", why: "GET /readnfc only: a record it does not show" },
  // What the page sent.
  { code: "NDEF_MALFORMED", name: "SyntaxError", why: "the message's bytes do not parse (never for a message this client encodes)" },
  { code: "BAD_PARAMETER", name: "SyntaxError", why: "POST /ndef's overwrite, wait or readonly could not be read (never as this client sends them)" },
  { code: "DATA_TOO_LONG", name: "NotSupportedError", why: "the message is longer than any tag holds" },
  { code: "BODY_TOO_LONG", name: "NotSupportedError", why: "POST /writenfc only: a body over the form limit" },
  { code: "WRONG_CONTENT_TYPE", name: "NotSupportedError", why: "the service does not take the message as this client sends it (a service of another version)" },
  // Who may use the reader.
  { code: "ORIGIN_NOT_ALLOWED", name: "NotAllowedError", why: "the service's allowed origins leave the page out (makeReadOnly(): they do not list it by name): permission denied" },
  { code: "HOST_NOT_ALLOWED", name: "NotAllowedError", why: "the service refuses the host name the page used: permission denied" },
  { code: "PERMISSION_DENIED", name: "NotAllowedError", why: "the browser's local network permission is denied: permission denied" },
  // The connection.
  { code: "SERVICE_UNREACHABLE", name: "NotSupportedError", why: "nothing answers: no connection to an adapter can be established" },
  { code: "UNEXPECTED_ANSWER", name: "NotSupportedError", why: "something that is not nfc-bridge answers: no adapter there" },
  { code: "CONNECTION_LOST", name: "NetworkError", why: "the request broke off while the service still answers (it restarted): the transfer failed" },
  { code: "UNKNOWN_ERROR", name: "NetworkError", why: "a text this client does not know (a newer service): the call failed" },
]);

/** The DOMException name for a code; NetworkError (the call failed) for a code no row has. */
export function webNfcErrorName(code) {
  return WEB_NFC_ERRORS.find((row) => row.code === code)?.name ?? "NetworkError";
}

/** The DOMException a Web NFC call rejects with for a code and its text. */
export function webNfcError(code, message) {
  return new DOMException(message, webNfcErrorName(code));
}
