// Web NFC for desktop pages, in one line:
//
//   import "./web-nfc.js";
//
// defines NDEFReader, NDEFMessage, NDEFRecord and NDEFReadingEvent on the page
// (on top of the nfc-bridge service) where the browser has no Web NFC of its
// own; where it has one (Chrome on Android), the browser's stays. The classes
// are also named exports of nfc-bridge.js.
import { installWebNfc } from "./web-nfc-classes.js";

installWebNfc(globalThis);
