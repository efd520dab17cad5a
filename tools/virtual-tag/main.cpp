// virtual-tag: a virtual Type 2 tag (NTAG21x, MIFARE Ultralight / Ultralight C) on pcscd's vpcd reader driver.
#include "virtual-tag/tag.hpp"
#include "virtual-tag/vpcd_link.hpp"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// The raw string ends at the first closing parenthesis that is directly followed by a double
// quote, so that pair must not appear in the text. The defaults and option names are written out
// by hand: a change to the parsing in main(), or to a default in the configuration, needs the same
// change here.
constexpr const char* kHelp = R"(Usage: virtual-tag [OPTIONS]
       virtual-tag --show FILE

A virtual NFC Forum Type 2 tag (NTAG213/215/216, MIFARE Ultralight or
Ultralight C, as their datasheets describe them) for pcscd's vpcd reader
driver (vsmartcard-vpcd). It connects to the driver over TCP as the card: while
it is connected the card lies on the reader "Virtual PCD 00 00" (port 35963 for
reader.conf DEVICENAME /dev/null:0x8C7B; 35964 is "Virtual PCD 00 01"). It
retries until the port listens and reconnects when pcscd restarts.

It answers the PC/SC storage-card commands GET DATA (FF CA 00 00 00: the
UID), READ BINARY (FF B0 00 p 10: pages p..p+3; see --reader), UPDATE
BINARY (FF D6 00 p 04 + 4 bytes: one page) and the reader command
FF 00 52 FF FF; anything else gets 6A 81. It logs every command and response (c-apdu / r-apdu, hexadecimal) and,
after a card session that changed the tag, the decoded NDEF URI:
  NDEF: https://example.com/x

Options:
  --port N      vpcd port of the reader slot (decimal or 0x hex; default 35963)
  --host H      address of pcscd's vpcd driver (default 127.0.0.1)
  --uid HEX     UID (default 04A22B6A3C5D80)
  --atr HEX     ATR (default 3B8F8001804F0CA0000003060300030000000068, with
                the card name 003A for ultralight-c, 0001 for classic-1k,
                0002 for classic-4k; 3B8180018080 for type4 and iso14443-4)
  --type T      ntag213 (default, 45 pages, 144-byte data area), ntag215 (135,
                496), ntag216 (231, 872), ultralight (16, 48), ultralight-c
                (48, 144; the key pages 2Ch to 2Fh cannot be read), type4 (an
                ISO 14443-4 card with the NFC Forum Type 4 NDEF application:
                SELECT, READ BINARY, UPDATE BINARY of the container E1 03 and
                the NDEF file E1 04), iso14443-4 (the same card without the
                NDEF application), classic-1k or classic-4k (MIFARE Classic,
                64 or 256 blocks of 16 bytes; they answer LOAD KEYS FF 82 and
                GENERAL AUTHENTICATE FF 86 too)
  --lock-control  the data area starts with the kind's Lock Control TLV (as the
                NTAG213 leaves the factory: 01 03 A0 0C 34), then the empty
                message; not for ultralight, which has no dynamic lock bytes
  --nfc-format  ultralight, ultralight-c: formatted as an NFC Forum Type 2 tag
                (the container in page 3, an empty message), where the chip
                leaves the factory with page 3 and its user memory 00;
                --lock-control formats it too. NTAG21x are always formatted
  --mle N, --mlc N        type4: the container's MLe (default 0x20) and MLc
                          (default 0x10), the most bytes a read gives and an
                          update takes
  --mapping-version V     type4: 20 (default), 10 (a version 1.0 tag: the
                          application D2760000850100 only, files selected
                          with P2 00) or 30 (version 3.0's extended file
                          TLV), hexadecimal
  --ndef-size N           type4: the NDEF file's size (default 0x100)
  --read-only             type4: the NDEF file's write access FF
  --writable-container    type4: the container file E1 03 takes UPDATE
                          BINARY (else 69 82), so a writer can set its write
                          access to FF and make the NDEF file read-only
  --classic-format F
                what a Classic card holds: nfc (default: the NFC Forum's
                format with directories), read-only (the same, read-only),
                blank (transport keys, no directory)
  --key-slots K how the reader numbers its key slots for a Classic card:
                acr122u (default: 00h and 01h), utrust (the key type 60h /
                61h, then key number 01), acr1281u (session key 20h)
  --reader R    how the reader in front of the tag answers READ BINARY
                (FF B0 00 p Le), each as a reader family's manual documents it:
                  standard  Le bytes, up to four pages (ACS ACR122U)
                  one-page  one page whatever Le says (Identiv uTrust 3700 F /
                            4701 F: "the entire block content")
                  le-04     Le 04 only, 67 00 to any other Le (readers whose
                            guides give 04 as the Ultralight read size)
  --state FILE  write the tag's state (uid, type, uri, pid) to FILE at start
                and after every change; read it with --show FILE
  --removed     start with the card off the reader (see SIGUSR2 below)
  --quiet       print only the NDEF lines
  --show FILE   print the URI recorded in FILE by a running virtual-tag and
                exit (status 1 when the tag holds no NDEF URI)
  --help        this text

Signals: SIGUSR1 lifts the card off the reader, SIGUSR2 puts it back;
SIGINT/SIGTERM end the program. The tag's memory lives as long as the process.
)";

// Held by say() for one whole line, so that output from callbacks and from main() does not mix on
// stdout.
std::mutex outMutex;

// Text, newline and flush happen under one lock. A caller that wants several lines kept together
// passes them as one string with embedded newlines, as the exchange log in main() does. The flush
// lets a program reading through a pipe see each line at once.
void say(const std::string& line) {
    std::lock_guard lock(outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Ends the process with status 2. Because it is [[noreturn]], callers can use a parsed optional
// right after the check that calls it, and value() needs no return on its error path.
[[noreturn]] void usageError(const std::string& msg) {
    std::fprintf(stderr, "virtual-tag: %s\nTry 'virtual-tag --help'.\n", msg.c_str());
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): while the arguments are read, before any thread
}

std::string upperHex(const vtag::Bytes& b) {
    std::string s = vtag::toHex(b, "");
    // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Records the tag as "key value" lines that show() reads back. The content goes to a temporary
// file that is then renamed over `path`, so a reader opening `path` finds the old state or the new
// one, not a half-written file. Failures are only reported on stderr: the tag keeps running
// without an updated file.
void writeState(const std::string& path, const vtag::Tag& tag, const std::optional<std::string>& uri) {
    if (path.empty()) return;
    std::ostringstream out;
    out << "uid " << upperHex(tag.uid()) << "\n"
        << "type " << vtag::tagTypeName(tag.config().type) << "\n"
        << "pid " << ::getpid() << "\n";
    // With no URI the line is left out altogether, and its absence is what makes show() return 1.
    if (uri) out << "uri " << *uri << "\n";
    // The temporary file sits beside the target because rename() cannot move a file across file
    // systems.
    std::string tmp = path + ".tmp";
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before the rename below.
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
        // A failed open ends up here too, since writing to an unopened stream leaves it in a
        // failed state. Returning skips the rename, so the earlier state file stays as it was.
        if (!f) {
            std::fprintf(stderr, "virtual-tag: cannot write %s\n", tmp.c_str());
            return;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        std::fprintf(stderr, "virtual-tag: cannot rename %s: %s\n", tmp.c_str(),
                     std::system_category().message(errno).c_str());
}

// The result is the process's exit status: 0 when a URI was printed, 1 when the file has no URI
// line, 2 when it cannot be opened. It reads the file alone and does not contact the running
// process.
int show(const std::string& path) {
    std::ifstream f(path);
    if (!f) {
        std::fprintf(stderr, "virtual-tag: cannot read %s (is a virtual-tag running with --state %s?)\n", path.c_str(),
                     path.c_str());
        return 2;
    }
    std::string line;
    while (std::getline(f, line)) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test. The four characters matched are the ones substr(4) drops.
        if (line.rfind("uri ", 0) == 0) {
            std::cout << line.substr(4) << std::endl;
            return 0;
        }
    }
    std::cout << "(no NDEF URI on the tag)" << std::endl;
    return 1;
}

}  // namespace

// Runs in fixed stages: read the options, check those that depend on each other, block the
// signals, build the tag and its link, register the callbacks, write the first state, start the
// link, then wait for signals until one ends the program.
int main(int argc, char** argv) {
    vtag::Config config;
    vtag::VpcdLink::Options linkOptions;
    std::string statePath;
    bool quiet = false, startRemoved = false, atrGiven = false, lockControl = false, help = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop does not read it
        // again as an option. With "--port 35964", `i` goes from "--port" to "35964" and the
        // loop's own step passes it. The next argument is taken whatever it looks like, even if it
        // starts with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError("option " + a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                // Answered after the options are checked, so that `--help` with
                // the other options tells whether they would start a tag.
                help = true;
            } else if (a == "--show") {
                // Leaves at once: arguments after the file name are not looked at, and no tag is
                // created.
                return show(value());
            } else if (a == "--port") {
                std::string v = value();
                std::size_t used = 0;
                // Base 0 takes the notation from the prefix: 35963 and 0x8C7B give the same port,
                // while a leading 0 means octal.
                unsigned long port = std::stoul(v, &used, 0);
                // `used` is the number of characters converted, so "35963x" is refused although
                // stoul() accepts its first five. A negative number wraps to a huge unsigned value
                // and fails the upper limit.
                if (used != v.size() || port == 0 || port > 65535) usageError("bad port: " + v);
                linkOptions.port = static_cast<std::uint16_t>(port);
            } else if (a == "--host") {
                linkOptions.host = value();
            } else if (a == "--uid") {
                config.uid = vtag::fromHex(value());
                if (config.uid.empty() || config.uid.size() > 10) usageError("the UID must have 1 to 10 bytes");
            } else if (a == "--atr") {
                // Remembered so that a --type further on does not replace the ATR given here.
                atrGiven = true;
                config.atr = vtag::fromHex(value());
                if (config.atr.empty() || config.atr.size() > 33) usageError("the ATR must have 1 to 33 bytes");
            } else if (a == "--type") {
                std::string v = value();
                auto t = vtag::parseTagType(v);
                if (!t) usageError("unknown tag type: " + v + " (one of " + vtag::tagTypeNames() + ")");
                config.type = *t;
                // Together with `atrGiven` this makes the order of the two options irrelevant: an
                // --atr before --type is kept, and one after it overwrites the kind's ATR.
                if (!atrGiven) config.atr = vtag::atrOf(*t);
            } else if (a == "--lock-control") {
                lockControl = true;
            } else if (a == "--nfc-format") {
                config.nfcFormat = true;
            } else if (a == "--mle" || a == "--mlc" || a == "--ndef-size") {
                // The three options share one check, 1 to 0xFFFF, which makes the narrowing to 16
                // bits below lossless. The conditional expression there yields the chosen field
                // itself, so the assignment writes straight into it.
                std::string v = value();
                std::size_t used = 0;
                unsigned long n = std::stoul(v, &used, 0);
                if (used != v.size() || n == 0 || n > 0xFFFF) usageError("bad " + a + ": " + v);
                (a == "--mle"   ? config.type4.mle
                 : a == "--mlc" ? config.type4.mlc
                                : config.type4.size) = static_cast<std::uint16_t>(n);
            } else if (a == "--mapping-version") {
                std::string v = value();
                std::size_t used = 0;
                // Always read as hexadecimal, so "20" is stored as 0x20 (32), not as twenty. Only
                // the one-byte range is checked here.
                unsigned long n = std::stoul(v, &used, 16);
                if (used != v.size() || n > 0xFF) usageError("bad mapping version: " + v);
                config.type4.version = static_cast<std::uint8_t>(n);
            } else if (a == "--read-only") {
                config.type4.writeAccess = 0xFF;
            } else if (a == "--writable-container") {
                config.type4.containerWritable = true;
            } else if (a == "--classic-format") {
                std::string v = value();
                auto f = vtag::parseClassicFormat(v);
                if (!f) usageError("unknown Classic format: " + v);
                config.classicFormat = *f;
            } else if (a == "--key-slots") {
                std::string v = value();
                auto k = vtag::parseKeySlots(v);
                if (!k) usageError("unknown key slots: " + v);
                config.keySlots = *k;
            } else if (a == "--reader") {
                std::string v = value();
                auto r = vtag::parseReaderBehaviour(v);
                if (!r) usageError("unknown reader behaviour: " + v);
                config.reader = *r;
            } else if (a == "--state") {
                statePath = value();
            } else if (a == "--quiet" || a == "-q") {
                quiet = true;
            } else if (a == "--removed") {
                startRemoved = true;
            } else {
                usageError("unknown argument: " + a);
            }
        } catch (const std::invalid_argument& e) {
            // stoul() throws this for text that does not start with a number, such as "--port
            // abc". A number too large for unsigned long arrives in the next handler instead.
            usageError(a + ": " + e.what());
        } catch (const std::out_of_range&) {
            usageError(a + ": value out of range");
        }
    }

    config.lockControl = lockControl;
    // Checked after the loop because it needs the final type: --lock-control may come before or
    // after --type.
    if (lockControl && vtag::layoutOf(config.type).lockControl.empty()) {
        usageError(std::string(vtag::tagTypeName(config.type)) + " has no dynamic lock bytes for --lock-control");
    }
    // Reached only when every option passed, so --help with a bad combination exits with 2 and not
    // 0.
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }

    // Signals are taken by sigwait() below; block them before threads start.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    // Threads created later inherit this mask. If one of them left SIGUSR1 unblocked, its default
    // action could end the whole process instead of reaching sigwait().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declared before the link that works on it, so that on return the link is destroyed first.
    vtag::Tag tag(config);
    vtag::VpcdLink link(tag, linkOptions);

    if (!quiet) {
        // Command and response go into one string, and so into one say() call, to keep the pair
        // together in the log. A dropped exchange has no response to print.
        tag.onExchange([](const vtag::Exchange& ex) {
            std::string s = "c-apdu: " + vtag::toHex(ex.command);
            s += ex.dropped ? "\nr-apdu: (none: card lifted)" : "\nr-apdu: " + vtag::toHex(ex.response);
            if (ex.liftedAfter) s += "\n(card lifted)";
            say(s);
        });
        link.onEvent([](std::string_view e) { say("virtual-tag: " + std::string(e)); });
    }
    // Registered even with --quiet, which still prints the NDEF lines. The callback calls back
    // into the tag through writeState() (uid() and config()), which matters to any change in how
    // Tag locks around it. Its captured references stay valid until main() returns.
    tag.onChange([&](const std::optional<std::string>& uri) {
        say(uri ? "NDEF: " + *uri : "NDEF: (no URI record)");
        writeState(statePath, tag, uri);
    });
    // Written before the link starts, so that --show has a file to read before the first change.
    writeState(statePath, tag, tag.ndefUri());

    if (!quiet) {
        // What is shown as the size depends on the kind: the container bytes for ISO 14443-4
        // cards, blocks with format and key slots for Classic cards, pages for the rest.
        const std::string size = vtag::isIso14443Part4(config.type) ? "container " + vtag::toHex(tag.type4Container())
                                 : vtag::isClassic(config.type)
                                     ? std::to_string(tag.blockCount()) + " blocks, " +
                                           std::string(vtag::classicFormatName(config.classicFormat)) + ", key slots " +
                                           std::string(vtag::keySlotsName(config.keySlots))
                                     : std::to_string(tag.pageCount()) + " pages";
        say("virtual-tag: " + std::string(vtag::tagTypeName(config.type)) + ", " + size + ", UID " +
            upperHex(config.uid) + ", reader " + std::string(vtag::readerBehaviourName(config.reader)) + ", vpcd " +
            linkOptions.host + ":" + std::to_string(linkOptions.port) +
            (statePath.empty() ? "" : ", state " + statePath));
    }
    // Comes after the callbacks and the first state, so no exchange or change can happen before
    // they are in place. With --removed the argument is false.
    link.start(!startRemoved);

    for (;;) {
        int sig = 0;
        // A nonzero result is an error and leaves no signal to act on, so the wait starts again.
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            if (!quiet) say("virtual-tag: lifting the card (SIGUSR1)");
            link.remove();
        } else if (sig == SIGUSR2) {
            if (!quiet) say("virtual-tag: putting the card back (SIGUSR2)");
            link.present();
        } else {
            // Any other signal in the set ends the loop: SIGINT, SIGTERM or SIGHUP.
            break;
        }
    }
    // Stopped explicitly while the tag, the state path and the callbacks' other captures still
    // exist.
    link.stop();
    return 0;
}
