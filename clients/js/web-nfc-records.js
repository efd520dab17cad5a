// NDEF bytes for the Web NFC classes (web-nfc-classes.js): an NDEFRecordInit
// (or a whole NDEFMessageInit) turned into NDEF records and their bytes, and the
// bytes of a tag's message turned back into the fields an NDEFRecord shows.
//
// A record travels in two shapes here:
//   wire:   { tnf, type, id, payload }  (Uint8Arrays; id null when absent), the
//           record as it lies in the message;
//   fields: { recordType, mediaType, id, encoding, lang, data }, what an
//           NDEFRecord shows (data a Uint8Array or null), with the wire form
//           beside it when made from an init.
// Errors thrown for bad inits are TypeError or a DOMException named
// "SyntaxError", as Web NFC gives them; a message that does not parse throws
// NdefFormatError.

export const TNF = Object.freeze({
  EMPTY: 0,
  WELL_KNOWN: 1,
  MEDIA: 2,
  ABSOLUTE_URI: 3,
  EXTERNAL: 4,
  UNKNOWN: 5,
  UNCHANGED: 6,
  RESERVED: 7,
});

/** How many messages deep an init may nest (a message in a record in a message ...). */
export const MAX_NESTED_MESSAGES = 32;

// The URI record's abbreviations, by their code (0x01 ... 0x23); 0x00 is none.
const URI_PREFIXES = Object.freeze([
  "",
  "http://www.",
  "https://www.",
  "http://",
  "https://",
  "tel:",
  "mailto:",
  "ftp://anonymous:anonymous@",
  "ftp://ftp.",
  "ftps://",
  "sftp://",
  "smb://",
  "nfs://",
  "ftp://",
  "dav://",
  "news:",
  "telnet://",
  "imap:",
  "rtsp://",
  "urn:",
  "pop:",
  "sip:",
  "sips:",
  "tftp:",
  "btspp://",
  "btl2cap://",
  "btgoep://",
  "tcpobex://",
  "irdaobex://",
  "file://",
  "urn:epc:id:",
  "urn:epc:tag:",
  "urn:epc:pat:",
  "urn:epc:raw:",
  "urn:epc:",
  "urn:nfc:",
]);

const TEXT_ENCODINGS = Object.freeze(["utf-8", "utf-16", "utf-16be", "utf-16le"]);

// The characters a record type name may hold besides letters and digits.
const TYPE_CHARACTERS = /^[A-Za-z0-9()+,\-:=@;$_!*'.]+$/;
const EXTERNAL_DOMAIN = /^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$/;
const MEDIA_TYPE = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+\/[!#$%&'*+\-.^_`|~0-9A-Za-z]+(\s*;\s*[!#$%&'*+\-.^_`|~0-9A-Za-z]+=("[^"]*"|[!#$%&'*+\-.^_`|~0-9A-Za-z]+))*$/;

const utf8 = new TextEncoder();

/** A message's bytes that do not hold well-formed NDEF records. */
export class NdefFormatError extends Error {
  constructor(message) {
    super(message);
    this.name = "NdefFormatError";
  }
}

function syntaxError(message) {
  return new DOMException(message, "SyntaxError");
}

function isBufferSource(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// A copy of a BufferSource's bytes: the record keeps what the page gave at
// the time, not a view the page may change later.
function bytesOf(source) {
  if (source instanceof ArrayBuffer) return new Uint8Array(source.slice(0));
  return new Uint8Array(source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength));
}

function isAscii(text) {
  return /^[\x00-\x7f]*$/.test(text);
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const piece of parts) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// An NDEFMessageInit as given, or a TypeError: a dictionary with an iterable `records`.
function messageInitRecords(init) {
  if (init === null || typeof init !== "object" || isBufferSource(init))
    throw new TypeError("An NDEFMessageInit is an object with records.");
  const records = init.records;
  if (records === undefined) throw new TypeError("NDEFMessageInit.records is required.");
  if (records === null || typeof records !== "object" || typeof records[Symbol.iterator] !== "function")
    throw new TypeError("NDEFMessageInit.records must be a sequence of NDEFRecordInit.");
  return [...records];
}

/** An external type name ("example.com:type"): ASCII, a domain, a colon, a type, 255 bytes at most. */
export function isExternalType(recordType) {
  if (!isAscii(recordType) || recordType.length > 255) return false;
  const colon = recordType.indexOf(":");
  if (colon <= 0) return false;
  const domain = recordType.slice(0, colon);
  const type = recordType.slice(colon + 1);
  return EXTERNAL_DOMAIN.test(domain) && type !== "" && TYPE_CHARACTERS.test(type);
}

/** A local type name (":type"): a colon, then a lower-case letter or digit, 255 bytes at most after it. */
export function isLocalType(recordType) {
  if (!recordType.startsWith(":") || !isAscii(recordType)) return false;
  const type = recordType.slice(1);
  return type.length >= 1 && type.length <= 255 && /^[a-z0-9]/.test(type) && TYPE_CHARACTERS.test(type);
}

/**
 * The records of an NDEFMessageInit: [{ fields, wire }], or TypeError/SyntaxError.
 * `context` is the record type the message is the payload of ("" at the top,
 * "smart-poster", "external" or "local"); `depth` the messages already around it.
 */
export function createMessage(init, context = "", depth = 0) {
  if (depth + 1 > MAX_NESTED_MESSAGES)
    throw new TypeError(`NDEF messages nest ${MAX_NESTED_MESSAGES} deep at most.`);
  const inits = messageInitRecords(init);
  if (inits.length === 0) throw new TypeError("An NDEF message holds at least one record.");
  const records = inits.map((record) => createRecord(record, context, depth + 1));
  if (context === "smart-poster") checkSmartPoster(records);
  return records;
}

// A smart poster's message: one URI record, and at most one of each of its
// type, size and action records with the sizes their values have.
function checkSmartPoster(records) {
  const count = (type) => records.filter((r) => r.fields.recordType === type).length;
  if (count("url") !== 1) throw new TypeError("A smart poster holds exactly one url record.");
  for (const type of [":t", ":s", ":act"])
    if (count(type) > 1) throw new TypeError(`A smart poster holds at most one ${type} record.`);
  const size = records.find((r) => r.fields.recordType === ":s");
  if (size && size.wire.payload.length !== 4)
    throw new TypeError("A smart poster's :s record holds a 4-byte size.");
  const action = records.find((r) => r.fields.recordType === ":act");
  if (action && action.wire.payload.length !== 1)
    throw new TypeError("A smart poster's :act record holds a 1-byte action.");
}

/**
 * One NDEFRecordInit as { fields, wire }, or TypeError/SyntaxError. `depth` is
 * the messages around the record (0 for one made alone).
 */
export function createRecord(init, context = "", depth = 0) {
  if (init === null || typeof init !== "object") throw new TypeError("An NDEFRecordInit is an object.");
  if (init.recordType === undefined) throw new TypeError("NDEFRecordInit.recordType is required.");
  const recordType = String(init.recordType);
  const mediaType = init.mediaType === undefined ? undefined : String(init.mediaType);
  const id = init.id === undefined ? undefined : String(init.id);
  const encoding = init.encoding === undefined ? undefined : String(init.encoding);
  const lang = init.lang === undefined ? undefined : String(init.lang);
  const { data } = init;

  if (mediaType !== undefined && recordType !== "mime")
    throw new TypeError(`mediaType applies to "mime" records only, not to "${recordType}".`);
  const idBytes = id === undefined ? null : utf8.encode(id);
  if (idBytes && idBytes.length > 255) throw new TypeError("A record's id is 255 bytes at most.");

  const fields = { recordType, mediaType: null, id: id ?? null, encoding: null, lang: null, data: null };
  const record = (tnf, type, payload, dataShown = payload) => {
    fields.data = dataShown;
    return { fields, wire: { tnf, type: utf8.encode(type), id: idBytes, payload } };
  };

  switch (recordType) {
    case "empty":
      if (id !== undefined) throw new TypeError('An "empty" record has no id.');
      return { fields, wire: { tnf: TNF.EMPTY, type: new Uint8Array(0), id: null, payload: new Uint8Array(0) } };

    case "text": {
      let text;
      if (typeof data === "string") {
        if (encoding !== undefined && encoding !== "utf-8")
          throw new TypeError('A text record given a string is written as "utf-8".');
        fields.encoding = "utf-8";
        text = utf8.encode(data);
      } else if (isBufferSource(data)) {
        fields.encoding = encoding ?? "utf-8";
        if (!TEXT_ENCODINGS.includes(fields.encoding))
          throw new TypeError(`A text record's encoding is one of ${TEXT_ENCODINGS.join(", ")}.`);
        text = bytesOf(data);
      } else {
        throw new TypeError("A text record's data is a string or a BufferSource.");
      }
      fields.lang = lang ?? documentLanguage();
      const language = utf8.encode(fields.lang);
      if (language.length > 63) throw syntaxError("A text record's lang is 63 bytes at most.");
      const status = (fields.encoding === "utf-8" ? 0x00 : 0x80) | language.length;
      return record(TNF.WELL_KNOWN, "T", concat([Uint8Array.of(status), language, text]), text);
    }

    case "url": {
      const url = urlData(data, "url");
      const prefix = longestPrefix(url);
      const payload = concat([Uint8Array.of(prefix), utf8.encode(url.slice(URI_PREFIXES[prefix].length))]);
      return record(TNF.WELL_KNOWN, "U", payload, utf8.encode(url));
    }

    case "absolute-url": {
      const url = urlData(data, "absolute-url");
      fields.data = utf8.encode(url);
      return { fields, wire: { tnf: TNF.ABSOLUTE_URI, type: fields.data, id: idBytes, payload: new Uint8Array(0) } };
    }

    case "mime": {
      if (!isBufferSource(data)) throw new TypeError('A "mime" record\'s data is a BufferSource.');
      fields.mediaType = mediaType ?? "application/octet-stream";
      if (!MEDIA_TYPE.test(fields.mediaType)) throw syntaxError(`"${fields.mediaType}" is not a MIME type.`);
      return record(TNF.MEDIA, fields.mediaType, bytesOf(data));
    }

    case "unknown":
      if (!isBufferSource(data)) throw new TypeError('An "unknown" record\'s data is a BufferSource.');
      return record(TNF.UNKNOWN, "", bytesOf(data));

    case "smart-poster": {
      if (data === null || typeof data !== "object" || isBufferSource(data))
        throw new TypeError("A smart poster's data is an NDEFMessageInit.");
      const payload = encodeRecords(createMessage(data, "smart-poster", depth).map((r) => r.wire));
      return record(TNF.WELL_KNOWN, "Sp", payload);
    }

    default:
      break;
  }

  if (isExternalType(recordType))
    return record(TNF.EXTERNAL, recordType, nestedPayload(data, "external", depth, recordType));
  if (isLocalType(recordType)) {
    if (!["smart-poster", "external", "local"].includes(context))
      throw new TypeError(`A local type (${recordType}) lies only in the message of a smart poster, external or local record.`);
    return record(TNF.WELL_KNOWN, recordType.slice(1), nestedPayload(data, "local", depth, recordType));
  }
  throw new TypeError(`"${recordType}" is no record type.`);
}

// The payload of an external or local record: its bytes, or a message of its own.
function nestedPayload(data, context, depth, recordType) {
  if (isBufferSource(data)) return bytesOf(data);
  if (data !== null && typeof data === "object")
    return encodeRecords(createMessage(data, context, depth).map((r) => r.wire));
  throw new TypeError(`A ${recordType} record's data is a BufferSource or an NDEFMessageInit.`);
}

function urlData(data, recordType) {
  if (typeof data !== "string") throw new TypeError(`A "${recordType}" record's data is a string.`);
  try {
    new URL(data);
  } catch {
    throw syntaxError(`"${data}" is not an absolute URL.`);
  }
  return data;
}

// The code of the longest abbreviation that starts `url`; 0 when none does.
function longestPrefix(url) {
  let best = 0;
  for (let code = 1; code < URI_PREFIXES.length; ++code)
    if (url.startsWith(URI_PREFIXES[code]) && URI_PREFIXES[code].length > URI_PREFIXES[best].length) best = code;
  return best;
}

// The language a text record gets when its init names none: the page's, else English.
let documentOf = () => globalThis.document;
function documentLanguage() {
  const lang = documentOf()?.documentElement?.lang;
  return typeof lang === "string" && lang !== "" ? lang : "en";
}

/** Where the page's document is found (the text records' language): a stand-in for tests. */
export function setDocumentSource(source) {
  documentOf = source;
}

/**
 * The bytes of NDEF records given in wire form: MB on the first, ME on the
 * last, the short form (SR) for payloads under 256 bytes, IL when there is an id.
 */
export function encodeRecords(records) {
  return concat(
    records.map((r, i) => {
      const short = r.payload.length < 256;
      const header =
        (i === 0 ? 0x80 : 0) | (i === records.length - 1 ? 0x40 : 0) | (short ? 0x10 : 0) | (r.id ? 0x08 : 0) | r.tnf;
      const length = short
        ? Uint8Array.of(r.payload.length)
        : Uint8Array.of(r.payload.length >>> 24, (r.payload.length >>> 16) & 0xff, (r.payload.length >>> 8) & 0xff,
            r.payload.length & 0xff);
      return concat([
        Uint8Array.of(header, r.type.length),
        length,
        r.id ? Uint8Array.of(r.id.length) : new Uint8Array(0),
        r.type,
        r.id ?? new Uint8Array(0),
        r.payload,
      ]);
    }),
  );
}

/**
 * The records of a message's bytes in wire form, chunked records joined into
 * one; [] for no bytes (a tag whose message holds no record). NdefFormatError
 * when the bytes are no well-formed NDEF message.
 */
export function decodeRecords(bytes) {
  const records = [];
  let at = 0;
  let chunked = null; // the record whose chunks are being joined
  const take = (n, what) => {
    if (at + n > bytes.length) throw new NdefFormatError(`${what} past the message end at byte ${at}`);
    const piece = bytes.subarray(at, at + n);
    at += n;
    return piece;
  };
  while (at < bytes.length) {
    const start = at;
    const [header, typeLength] = take(2, "record header");
    const short = (header & 0x10) !== 0;
    const lengthBytes = take(short ? 1 : 4, "payload length");
    const payloadLength = short ? lengthBytes[0] : ((lengthBytes[0] << 24) | (lengthBytes[1] << 16) | (lengthBytes[2] << 8) | lengthBytes[3]) >>> 0;
    const idLength = header & 0x08 ? take(1, "id length")[0] : null;
    const type = take(typeLength, "record type");
    const id = idLength === null ? null : take(idLength, "record id");
    const payload = take(payloadLength, "payload");
    const tnf = header & 0x07;
    const first = (header & 0x80) !== 0;
    const last = (header & 0x40) !== 0;
    const chunk = (header & 0x20) !== 0;

    if (first !== (records.length === 0 && chunked === null && start === 0))
      throw new NdefFormatError(`message begin flag misplaced at byte ${start}`);
    if (chunked) {
      if (tnf !== TNF.UNCHANGED || typeLength !== 0 || id !== null)
        throw new NdefFormatError(`chunk without the unchanged type at byte ${start}`);
      chunked.parts.push(payload);
      if (!chunk) {
        records.push({ ...chunked.record, payload: concat(chunked.parts) });
        chunked = null;
      }
    } else {
      if (tnf === TNF.UNCHANGED) throw new NdefFormatError(`unchanged type outside a chunked record at byte ${start}`);
      if (tnf === TNF.EMPTY && (typeLength !== 0 || payloadLength !== 0 || id !== null))
        throw new NdefFormatError(`empty record with content at byte ${start}`);
      const record = { tnf: tnf === TNF.RESERVED ? TNF.UNKNOWN : tnf, type, id, payload };
      if (chunk) chunked = { record, parts: [payload] };
      else records.push(record);
    }
    if (last) {
      if (chunk) throw new NdefFormatError(`message end inside a chunked record at byte ${start}`);
      if (at !== bytes.length) throw new NdefFormatError(`bytes after the message end at byte ${at}`);
      return records;
    }
  }
  if (bytes.length > 0) throw new NdefFormatError(`no message end flag before byte ${bytes.length}`);
  return records;
}

const ascii = new TextDecoder("latin1");
const utf8Decoder = new TextDecoder("utf-8");

/**
 * The fields an NDEFRecord shows for a record in wire form. Well-known types
 * other than text, URI and smart poster come as local types (":" and the
 * type), the way a smart poster's own records (":t", ":s", ":act") do.
 */
export function recordFields(wire) {
  const fields = {
    recordType: "",
    mediaType: null,
    id: wire.id === null ? null : utf8Decoder.decode(wire.id),
    encoding: null,
    lang: null,
    data: wire.payload,
  };
  const type = ascii.decode(wire.type);
  switch (wire.tnf) {
    case TNF.EMPTY:
      return { ...fields, recordType: "empty", data: null };
    case TNF.WELL_KNOWN:
      if (type === "T") return { ...fields, ...textFields(wire.payload) };
      if (type === "U") return { ...fields, recordType: "url", data: uriBytes(wire.payload) };
      if (type === "Sp") return { ...fields, recordType: "smart-poster" };
      return { ...fields, recordType: ":" + type };
    case TNF.MEDIA:
      return { ...fields, recordType: "mime", mediaType: type };
    case TNF.ABSOLUTE_URI:
      return { ...fields, recordType: "absolute-url", data: wire.type };
    case TNF.EXTERNAL:
      return { ...fields, recordType: type };
    default:
      return { ...fields, recordType: "unknown" };
  }
}

// A text record's status byte, language and text. UTF-16 text is big-endian
// unless a byte order mark says otherwise, so the encoding given is the one
// TextDecoder reads it with.
function textFields(payload) {
  if (payload.length === 0) throw new NdefFormatError("text record without its status byte");
  const status = payload[0];
  const languageLength = status & 0x3f;
  if (1 + languageLength > payload.length) throw new NdefFormatError("text record's language past its end");
  const text = payload.subarray(1 + languageLength);
  let encoding = "utf-8";
  if (status & 0x80) encoding = text[0] === 0xff && text[1] === 0xfe ? "utf-16le" : "utf-16be";
  return { recordType: "text", encoding, lang: ascii.decode(payload.subarray(1, 1 + languageLength)), data: text };
}

// A URI record's address in full, its abbreviation spelled out. A code the
// URI record does not define yet stands for no abbreviation.
function uriBytes(payload) {
  if (payload.length === 0) throw new NdefFormatError("URI record without its prefix byte");
  const prefix = URI_PREFIXES[payload[0]] ?? "";
  return concat([utf8.encode(prefix), payload.subarray(1)]);
}

/** An NDEFMessageSource (string, BufferSource or NDEFMessageInit) as message bytes for write(). */
export function encodeMessageSource(source) {
  let init;
  if (typeof source === "string") init = { records: [{ recordType: "text", data: source }] };
  else if (isBufferSource(source)) init = { records: [{ recordType: "mime", data: source }] };
  else if (source !== null && typeof source === "object") init = source;
  else throw new TypeError("write() takes a string, a BufferSource or an NDEFMessageInit.");
  return encodeRecords(createMessage(init).map((r) => r.wire));
}
