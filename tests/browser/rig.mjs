// What the browser tests share: a private pcscd with the vpcd reader driver,
// the virtual tag on its first reader, the programs' logs, waiting on them,
// a self-signed certificate for a public (TEST-NET) address, and chromium's
// start-up flags. Both tests run inside scripts/netns-run (private /run/pcscd
// and network), so nothing here touches the machine's own pcscd or ports.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const vpcdPort = 0x8c7b;
export const reader = "Virtual PCD 00 00";
export const publicAddress = "192.0.2.1"; // TEST-NET: public to the browser

// Debian's chromium, headless, without anything that would reach out on its own.
export const chromiumPath = "/usr/bin/chromium";
export const chromiumArgs = [
  "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
  "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--disable-quic",
];

// Exits unless inside scripts/netns-run: the test starts its own pcscd.
export function requireNetns(file) {
  if (!process.env.NETNS_RUN) {
    console.error(`${file}: run it inside scripts/netns-run (it starts its own pcscd)`);
    process.exit(2);
  }
}

export function listening(port, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.on("connect", () => { s.destroy(); resolve(true); });
    s.on("error", () => resolve(false));
  });
}

// The programs of one test in a work directory of its own (`prefix`), with the
// virtual tag's state file in it.
export function makeRig(prefix, virtualTag) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const state = path.join(work, "tag.state");
  const processes = {};
  let started = 0;

  // Starts `program` as `name`, its output in a log file of its own (a restart
  // gets a new one); the last one started under a name is processes[name].
  function start(name, program, args, env = {}) {
    const log = path.join(work, `${name}-${++started}.log`);
    const fd = fs.openSync(log, "w");
    const child = spawn(program, args, { stdio: ["ignore", fd, fd], env: { ...process.env, ...env } });
    fs.closeSync(fd);
    child.exited = new Promise((resolve) => child.on("exit", resolve));
    child.log = () => fs.readFileSync(log, "utf8");
    processes[name] = child;
    return child;
  }

  const logs = () => Object.entries(processes).map(([name, p]) => `---- ${name} ----\n${p.log()}`).join("\n");

  // Polls `check` until it returns a truthy value; fails after `ms` with `what`.
  async function waitFor(what, check, ms = 20000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) throw new Error(`gave up waiting for ${what}\n${logs()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // How often pcscd has logged a card inserted into / removed from the reader.
  // The tests wait on pcscd's own view of the card instead of asking the service:
  // a card operation that meets a card being lifted can leave the virtual reader
  // stuck without a card.
  const pcscdSaw = (event) => processes.pcscd.log().split(`${event} ${reader}`).length - 1;
  const inserted = () => pcscdSaw("Card inserted into");
  const removed = () => pcscdSaw("Card Removed From");

  // The virtual tag lifts its card off the reader (SIGUSR1) or puts it back
  // (SIGUSR2); each waits until pcscd has seen it.
  async function liftCard() {
    const removals = removed();
    processes.tag.kill("SIGUSR1");
    await waitFor("the card lifted", () => removed() > removals);
  }
  async function putCardBack() {
    const insertions = inserted();
    processes.tag.kill("SIGUSR2");
    await waitFor("the card back", () => inserted() > insertions);
  }

  // The URI that the virtual tag holds, as its CLI shows it.
  function tagUri() {
    try {
      return execFileSync(virtualTag, ["--show", state], { encoding: "utf8" }).trim();
    } catch {
      return null; // no NDEF URI yet
    }
  }

  // pcscd with the vpcd driver, then the virtual tag with `uid` on its first reader.
  async function startReader(uid) {
    fs.mkdirSync(path.join(work, "reader.conf.d"));
    fs.writeFileSync(
      path.join(work, "reader.conf.d/vpcd"),
      `FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x${vpcdPort.toString(16)}\n` +
        `LIBPATH ${path.join(root, ".deps/vpcd/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8")}\n` +
        `CHANNELID 0x${vpcdPort.toString(16)}\n`,
    );
    start("pcscd", "/usr/sbin/pcscd", ["--foreground", "--info", "--config", path.join(work, "reader.conf.d")]);
    await waitFor("pcscd", async () => fs.existsSync("/run/pcscd/pcscd.comm") && (await listening(vpcdPort)));
    start("tag", virtualTag, ["--port", String(vpcdPort), "--uid", uid, "--state", state]);
  }

  // Ends `name` (SIGTERM) unless it has ended, and waits for it.
  async function stop(name) {
    const p = processes[name];
    if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
    await p.exited;
  }

  // Ends every program, the last started first, and removes the work directory.
  async function stopAll() {
    for (const name of Object.keys(processes).reverse()) await stop(name);
    fs.rmSync(work, { recursive: true, force: true });
  }

  // publicAddress on the namespace's loopback device, and a self-signed
  // certificate for it: the key and certificate as https.createServer takes them.
  function publicHttpsIdentity() {
    execFileSync("ip", ["addr", "add", `${publicAddress}/32`, "dev", "lo"]);
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${publicAddress}`,
      "-addext", `subjectAltName=IP:${publicAddress}`,
      "-keyout", path.join(work, "key.pem"), "-out", path.join(work, "cert.pem"),
    ], { stdio: "ignore" });
    return { key: fs.readFileSync(path.join(work, "key.pem")), cert: fs.readFileSync(path.join(work, "cert.pem")) };
  }

  return {
    work, state, processes, start, logs, waitFor, inserted, removed, liftCard, putCardBack, tagUri, startReader,
    stop, stopAll, publicHttpsIdentity,
  };
}
