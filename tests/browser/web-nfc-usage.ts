// A Web NFC page's script, as written for Chrome on Android, on top of the
// client's one-line install; type-checked, never run (client.test.mjs runs
// tsc on it twice: with @types/w3c-web-nfc, and with the client's
// web-nfc-global.d.ts instead). It keeps to what both declare alike.
import "../../clients/js/web-nfc.js";

function show(records: readonly NDEFRecord[], out: HTMLElement, depth = 0): void {
  for (const record of records) {
    const line = document.createElement("li");
    line.style.marginLeft = `${depth}em`;
    if (record.recordType === "text" && record.data)
      line.textContent = `${record.lang ?? ""}: ${new TextDecoder(record.encoding ?? undefined).decode(record.data)}`;
    else if (record.recordType === "url" && record.data) line.textContent = new TextDecoder().decode(record.data);
    else line.textContent = `${record.recordType} ${record.mediaType ?? ""} ${record.id ?? ""} ${record.data?.byteLength ?? 0}`;
    out.append(line);
    if (record.recordType === "smart-poster") show(record.toRecords?.() ?? [], out, depth + 1);
  }
}

async function page(scanButton: HTMLButtonElement, writeButton: HTMLButtonElement, out: HTMLElement): Promise<void> {
  if (!("NDEFReader" in window)) return;
  const reader = new NDEFReader();
  const controller = new AbortController();

  scanButton.addEventListener("click", async () => {
    try {
      await reader.scan({ signal: controller.signal });
      reader.onreading = (event: NDEFReadingEvent) => {
        out.textContent = event.serialNumber;
        show(event.message.records, out);
      };
      reader.onreadingerror = () => (out.textContent = "That tag cannot be read.");
      reader.addEventListener("reading", (event) => console.log(event));
    } catch (error) {
      if (error instanceof DOMException) out.textContent = `${error.name}: ${error.message}`;
    }
  });

  writeButton.addEventListener("click", async () => {
    const message: NDEFMessageInit = {
      records: [
        { recordType: "text", data: "Hello", lang: "en" },
        { recordType: "url", data: "https://example.com/" },
        { recordType: "mime", mediaType: "application/json", data: new TextEncoder().encode("{}") },
        {
          recordType: "smart-poster",
          data: { records: [{ recordType: "url", data: "https://example.com/" }, { recordType: "text", data: "Example" }] },
        },
        { recordType: "example.com:item", data: { records: [{ recordType: ":count", data: Uint8Array.of(3) }] } },
      ],
    };
    try {
      await reader.write(message, { overwrite: false, signal: AbortSignal.timeout(60_000) });
      await reader.write("plain text");
      await reader.write(new Uint8Array([1, 2, 3]));
      await reader.makeReadOnly({ signal: controller.signal });
    } catch (error) {
      if (error instanceof DOMException && error.name === "NotAllowedError") out.textContent = "The tag holds a message.";
    }
  });

  const record = new NDEFRecord({ recordType: "text", data: "x" });
  const built = new NDEFMessage({ records: [{ recordType: "empty" }] });
  const event = new NDEFReadingEvent("reading", { serialNumber: "04:01", message: { records: [{ recordType: "empty" }] } });
  out.title = `${record.recordType} ${built.records.length} ${event.message.records.length}`;
  document.addEventListener("visibilitychange", () => document.hidden && controller.abort());
}

export { page };
