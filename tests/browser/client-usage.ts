// A page's use of the client, type-checked against its declarations
// (client.test.mjs runs tsc on it, with @types/w3c-web-nfc installed beside
// it; it never runs).
import {
  NDEFMessage,
  NDEFReader,
  NDEFRecord,
  NfcBridge,
  NfcBridgeError,
  WEB_NFC_ERRORS,
  configureWebNfc,
  reconnectDelay,
  type CardEvent,
  type ErrorCode,
  type NDEFMessageInit,
  type Status,
  type TagContent,
  type WebNfcErrorName,
} from "../../clients/js/nfc-bridge.js";

const bridge = new NfcBridge({ baseUrl: "http://127.0.0.1:8088" });

async function page(button: HTMLButtonElement, out: HTMLElement): Promise<void> {
  button.addEventListener("click", async () => {
    try {
      const uid: string = await bridge.readUid();
      const written: string = await bridge.write("example.com/x");
      const serialNumber: string = await bridge.writeMessage(
        { records: [{ recordType: "url", data: "https://example.com/asset/17" }] },
        { readOnly: true, overwrite: false, wait: 60, signal: AbortSignal.timeout(70_000) },
      );
      await bridge.writeMessage("plain text", { signal: null });
      const content: TagContent = await bridge.read();
      const where: string = content.text ?? content.uri ?? "";
      const status: Status = await bridge.status();
      const ready: boolean = status.card && status.reader !== "" && status.readers.length > 0;
      out.textContent = `${uid} ${written} ${serialNumber} ${where} ${status.version} ${ready}`;
    } catch (error) {
      if (error instanceof NfcBridgeError) {
        const code: ErrorCode = error.code;
        if (code === "NO_CARD" || code === "PERMISSION_DENIED" || code === "INVALID_ADDRESS") out.textContent = error.message;
        if (code === "CANNOT_BE_READ_ONLY" || code === "ORIGIN_NOT_ALLOWED") out.dataset.locked = "no";
        const status: number | undefined = error.status;
        out.dataset.status = String(status);
      }
    }
  });
  const hint: "granted" | "denied" | "prompt" | "unknown" = await bridge.permission();
  const events = bridge.events(
    {
      onCard: (event: CardEvent) => (out.textContent = event.error ? event.error.message : event.uid),
      onRemoved: (event) => (out.textContent = `lifted from ${event.reader}`),
      onReaders: (event) => (out.textContent = event.readers.join(", ")),
      onError: (error) => (out.textContent = error.code),
    },
    { first: 500, max: 10_000 },
  );
  document.addEventListener("visibilitychange", () => document.hidden && events.close());
  const delay: number = reconnectDelay(3, { first: 500 });
  out.title = `${hint} ${delay}`;
}

// Web NFC's classes as the client's exports, typed as Web NFC declares them
// (null where a field is absent), beside @types/w3c-web-nfc's globals.
async function webNfc(out: HTMLElement): Promise<void> {
  configureWebNfc({ baseUrl: "http://localhost:8088" });
  const reader: NDEFReader = new NDEFReader();
  reader.onreading = (event) => {
    const records: readonly NDEFRecord[] = event.message.records;
    const data: DataView | null = records[0]?.data ?? null;
    const inner: NDEFRecord[] | null = records[0]?.toRecords() ?? null;
    const mediaType: string | null = records[0]?.mediaType ?? null;
    out.textContent = `${event.serialNumber} ${data?.byteLength} ${inner?.length} ${mediaType}`;
  };
  const init: NDEFMessageInit = { records: [{ recordType: "text", data: "x" }] };
  await reader.write(new NDEFMessage(init).records.length > 0 ? init : "empty", { overwrite: true });
  const name: WebNfcErrorName | undefined = WEB_NFC_ERRORS.find((row) => row.code === "TAG_HOLDS_MESSAGE")?.name;
  out.dataset.name = name;
}

export { page, webNfc };
