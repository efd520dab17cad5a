// Global declarations of the names import "./web-nfc.js" installs, for a
// project without @types/w3c-web-nfc (which declares the same names: use one
// of the two). Name it in tsconfig.json, "types": ["nfc-bridge-client/web-nfc-global"],
// or reference it: /// <reference types="nfc-bridge-client/web-nfc-global" />

declare var NDEFReader: typeof import("./web-nfc-classes.js").NDEFReader;
type NDEFReader = import("./web-nfc-classes.js").NDEFReader;
declare var NDEFMessage: typeof import("./web-nfc-classes.js").NDEFMessage;
type NDEFMessage = import("./web-nfc-classes.js").NDEFMessage;
declare var NDEFRecord: typeof import("./web-nfc-classes.js").NDEFRecord;
type NDEFRecord = import("./web-nfc-classes.js").NDEFRecord;
declare var NDEFReadingEvent: typeof import("./web-nfc-classes.js").NDEFReadingEvent;
type NDEFReadingEvent = import("./web-nfc-classes.js").NDEFReadingEvent;

type NDEFMessageSource = import("./web-nfc-classes.js").NDEFMessageSource;
type NDEFRecordDataSource = import("./web-nfc-classes.js").NDEFRecordDataSource;
type NDEFMessageInit = import("./web-nfc-classes.js").NDEFMessageInit;
type NDEFRecordInit = import("./web-nfc-classes.js").NDEFRecordInit;
type NDEFReadingEventInit = import("./web-nfc-classes.js").NDEFReadingEventInit;
type NDEFWriteOptions = import("./web-nfc-classes.js").NDEFWriteOptions;
type NDEFMakeReadOnlyOptions = import("./web-nfc-classes.js").NDEFMakeReadOnlyOptions;
type NDEFScanOptions = import("./web-nfc-classes.js").NDEFScanOptions;
