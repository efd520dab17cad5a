// A page's use of the client, type-checked against its declarations
// (client.test.mjs runs tsc on it; it never runs).
import {
  NfcBridge,
  NfcBridgeError,
  reconnectDelay,
  type CardEvent,
  type ErrorCode,
  type Status,
  type TagContent,
} from "../../clients/js/nfc-bridge.js";

const bridge = new NfcBridge({ baseUrl: "http://127.0.0.1:8088" });

async function page(button: HTMLButtonElement, out: HTMLElement): Promise<void> {
  button.addEventListener("click", async () => {
    try {
      const uid: string = await bridge.readUid();
      const written: string = await bridge.write("example.com/x");
      const content: TagContent = await bridge.read();
      const where: string = content.text ?? content.uri ?? "";
      const status: Status = await bridge.status();
      const ready: boolean = status.card && status.reader !== "" && status.readers.length > 0;
      out.textContent = `${uid} ${written} ${where} ${status.version} ${ready}`;
    } catch (error) {
      if (error instanceof NfcBridgeError) {
        const code: ErrorCode = error.code;
        if (code === "NO_CARD" || code === "PERMISSION_DENIED" || code === "INVALID_ADDRESS") out.textContent = error.message;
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

export { page };
