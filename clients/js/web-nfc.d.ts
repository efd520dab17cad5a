// Type declarations of web-nfc.js, which installs Web NFC's classes as the
// page's globals and exports nothing. Their global names are typed by
// @types/w3c-web-nfc where the project has it, or by web-nfc-global.d.ts
// (nfc-bridge-client/web-nfc-global in tsconfig's "types"): TypeScript cannot
// declare a global only where no other declaration has it, and both at once
// would clash.
export {};
