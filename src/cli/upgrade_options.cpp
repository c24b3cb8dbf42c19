/*
 * Turns the command line of either command into an UpgradeOptions, or into an exit status when the
 * run ends here. ParseUpgradeArgs takes one argument at a time, hands values with limits to
 * ParseSeconds or ParseRetries, and checks which options exclude each other only after the last
 * argument. Both commands share one chain of options: those of upgrade alone also test the mode,
 * so connect reports them as unknown. Help goes to standard output and errors to standard error.
 * After an error or help, the options may be partly filled and are not meant for use.
 */
#include "cli/upgrade_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "firmware/digest_list.h"
#include "platform/port_naming.h"
#include "base/json_text.h"

namespace kyt::cli {
namespace {

// One day, 86400 seconds. The error texts in ParseUpgradeArgs spell this figure out, so they have
// to change along with it.
constexpr double kMaxTimeoutSec = 24 * 3600;
// The help and the --retries error repeat this limit as plain text. ParseRetries also refuses more
// than two digits, so a limit above 99 needs a change there too.
constexpr int kMaxRetries = 10;


// Printed at the head of the help and after every usage error, so a new option belongs here as
// well as in PrintHelp.
const char* Synopsis(Mode mode) {
  return mode == Mode::kConnect
             ? "usage: kytflash connect [--port DEV]... [--all] [--match KEY=VALUE]... [--timeout SEC] [--wait SEC]\n"
               "                        [--json]\n"
             : "usage: kytflash upgrade FILE.hex [--port DEV]... [--all | --watch] [--match KEY=VALUE]...\n"
               "                        [--record FILE] [--skip-same] [--only-newer] [--sha256 HEX]\n"
               "                        [--retries N] [--wait SEC] [--timeout SEC] [--erase-timeout SEC]\n"
               "                        [--json] [--verbose]\n";
}

// The defaults quoted in these texts (10 and 60 seconds, 0 retries) are typed by hand and must
// match the initial values in UpgradeOptions.
void PrintHelp(Mode mode) {
  std::fputs(Synopsis(mode), stdout);
  if (mode == Mode::kConnect) {
    std::fputs("Opens the device's port, sends the connect command and prints the device's\n"
               "boot loader and application versions.\n",
               stdout);
  } else {
    std::fputs("Loads FILE.hex, connects to the device, starts the upgrade and answers the\n"
               "device's requests until it reports success.\n",
               stdout);
  }
  // The one part that goes through printf, because it fills in the example port and the port
  // pattern. A literal percent sign has to be doubled here, but not in the fputs texts around it.
  std::printf("\n"
              "  --port DEV     the device's serial port, e.g. %s (default:\n"
              "                 the first device port, found as the window finds it);\n"
              "                 give it again for more devices, all served at once\n"
              "  --all          every device port, all served at once\n"
              "  --match KEY=VALUE\n"
              "                 the device's ports are those whose USB identity has it (keys\n"
              "                 vid, pid, serial, manufacturer, product, location; other keys\n"
              "                 must all hold, the same key again means any of its values);\n"
              "                 without it, every port named %s is one\n",
              platform::kPortExample, platform::kDevicePortPattern);
  // Only the wording differs by mode: for an upgrade the same limit also covers a transfer that
  // stops moving on.
  std::fputs(mode == Mode::kConnect
                 ? "  --timeout SEC  give up when the device has not answered within this long\n"
                   "                 (default 10)\n"
                 : "  --timeout SEC  give up when the device does not answer, or the upgrade does\n"
                   "                 not move on, for this long (default 10)\n",
             stdout);
  std::fputs("  --wait SEC     wait up to this long for the device port to appear (the --port\n"
             "                 ones, else a device port found as above) instead of failing\n"
             "                 at once\n"
             "  --json         print one JSON object per event on standard output\n",
             stdout);
  // The options listed here are the ones ParseUpgradeArgs accepts in upgrade mode only.
  if (mode == Mode::kUpgrade) {
    std::fputs("  --retries N    try an upgrade again on its port, up to N times (0-10, default\n"
               "                 0), when the device went silent, made no progress or reported\n"
               "                 done too early (status 4 or 7); each try is a record line\n",
               stdout);
    std::fputs("  --sha256 HEX   refuse FILE.hex unless its SHA-256 is HEX (64 hex digits); a\n"
               "                 SHA256SUMS beside the file is checked at every load as well\n"
               "  --erase-timeout SEC\n"
               "                 give up when the device's flash erase takes longer than this,\n"
               "                 even while it reports erasing (default 60)\n"
               "  --watch        a station: upgrade every device port there and every one that\n"
               "                 appears (or the --port ones as they appear), once per plug-in,\n"
               "                 until Ctrl-C (once: let running upgrades finish; twice: stop)\n"
               "  --record FILE  append one JSON line per device and upgrade to FILE: time, port,\n"
               "                 result, figures, the image's name, SHA-256, CRC-32 and versions,\n"
               "                 the file's SHA-256 (fileSha256),\n"
               "                 and the versions the device reported\n"
               "  --skip-same    leave alone a device that already runs the image's application\n"
               "                 version (result \"skipped\", status 0)\n"
               "  --only-newer   upgrade only a device whose application version is older than\n"
               "                 the image's (of the same kind); leave the others alone (result\n"
               "                 \"skipped\", status 0)\n"
               "  --verbose      also print a log line for every data request\n"
               "  --             end of options: what follows is the file even if it starts with '-'\n",
               stdout);
  }
  std::fputs("\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it\n"
             "cannot be opened; 4 the device went silent, gave no valid answer or made no\n"
             "progress; 5 the device was unplugged; 6 some devices failed, not all alike;\n"
             "7 the device reported done before it had asked for the whole image;\n"
             "128+N ended by signal N\n",
             stdout);
}

// Returns the usage status so that a caller can report and leave in one statement. The message may
// quote an argument just as the user typed it, so it passes through PlainText before it is
// printed.
int UsageError(Mode mode, const std::string& message) {
  std::fprintf(stderr, "kytflash: %s\n%s", PlainText(message).c_str(), Synopsis(mode));
  return kExitUsage;
}

// Seconds ("1.5") as the Duration the runs are given.
bool ParseSeconds(const std::string& text, Duration* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "1.5s" stops at the 's' and is refused. strtod also reads
  // "inf" and "nan", and nan would slip through both comparisons, hence isfinite. Zero is refused,
  // exactly 86400 is accepted, and *out keeps its old value on failure.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > kMaxTimeoutSec) return false;
  *out = DurationOfSeconds(v);
  return true;
}

// --retries: a whole number from 0 to kMaxRetries.
bool ParseRetries(const std::string& text, int* out) {
  // Checked before stoi, which would throw on text without a number and would accept a sign or
  // leading blanks. Two digits cannot overflow an int: "07" gives 7, "010" is refused for its
  // length, and "11" passes here but fails the limit below.
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int n = std::stoi(text);
  if (n > kMaxRetries) return false;
  *out = n;
  return true;
}

// True for "--port" and for "--port=DEV", but not for "--portable", since the character after the
// name must be '='. Flags without a value are compared exactly instead, so "--json=1" ends as an
// unknown option.
bool IsOption(std::string_view arg, std::string_view name) {
  return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

}  // namespace

int ParseUpgradeArgs(Mode mode, int argc, char** argv, UpgradeOptions* o) {
  bool haveFile = false;
  ArgList args(argc, argv);
  while (args.More()) {
    bool option = false;
    const std::string_view arg = args.Next(&option);
    std::string v;
    if (!option) {
      // Only the first plain argument of an upgrade is the file. A second one, or any for connect,
      // is an error.
      if (mode == Mode::kUpgrade && !haveFile) {
        o->file = std::string(arg);
        haveFile = true;
        continue;
      }
      return UsageError(mode, "unexpected argument '" + std::string(arg) + "'");
    }
    if (arg == "--help" || arg == "-h") {
      // Help ends the parsing at once: later arguments are not looked at, while a mistake before
      // it has already been reported.
      PrintHelp(mode);
      return kExitOk;
    } else if (arg == "--json") {
      o->json = true;
    } else if (mode == Mode::kUpgrade && arg == "--verbose") {
      o->verbose = true;
    } else if (mode == Mode::kUpgrade && arg == "--skip-same") {
      o->skipSame = true;
    } else if (mode == Mode::kUpgrade && arg == "--only-newer") {
      o->onlyNewer = true;
    } else if (mode == Mode::kUpgrade && IsOption(arg, "--record")) {
      // An empty name is refused because an empty record means that no record is kept.
      if (!args.Value("--record", &v) || v.empty()) return UsageError(mode, "--record needs a file");
      o->record = v;
    } else if (mode == Mode::kUpgrade && IsOption(arg, "--sha256")) {
      if (!args.Value("--sha256", &v) || !ParseSha256Hex(v, &o->sha256)) {
        return UsageError(mode, "--sha256 needs a SHA-256 digest of 64 hex digits");
      }
    } else if (mode == Mode::kUpgrade && arg == "--watch") {
      o->watch = true;
    } else if (IsOption(arg, "--match")) {
      std::string why;
      if (!args.Value("--match", &v)) return UsageError(mode, "--match needs KEY=VALUE");
      // Each --match adds to the same PortMatch, and Add supplies the reason when it refuses one.
      if (!o->match.Add(v, &why)) return UsageError(mode, why);
    } else if (arg == "--all") {
      o->all = true;
    } else if (IsOption(arg, "--port")) {
      if (!args.Value("--port", &v) || v.empty()) return UsageError(mode, "--port needs a device");
      // Converted before the comparison, so that the earlier ports and this one are compared in
      // the form in which they are stored.
      const std::string path = platform::PortPath(v);
      // One device served twice at once would fail as busy and be recorded
      // so, though it was flashed: whatever the spelling, it is one port.
      for (const std::string& earlier : o->ports) {
        if (earlier == path) return UsageError(mode, "--port " + path + " is given twice");
        if (platform::SamePort(earlier, path)) {
          return UsageError(mode, "--port " + path + " is the same device as --port " + earlier);
        }
      }
      o->ports.push_back(path);
    } else if (IsOption(arg, "--timeout")) {
      // Given more than once, the last value counts, unlike --port and --match, which collect
      // theirs.
      if (!args.Value("--timeout", &v) || !ParseSeconds(v, &o->timeout)) {
        return UsageError(mode, "--timeout needs a number of seconds above 0, at most 86400");
      }
    } else if (IsOption(arg, "--wait")) {
      // Parsed into a local because o->wait is optional: it stays unset unless a valid time was
      // given, and the check on --watch below relies on that.
      Duration wait{};
      if (!args.Value("--wait", &v) || !ParseSeconds(v, &wait)) {
        return UsageError(mode, "--wait needs a number of seconds above 0, at most 86400");
      }
      o->wait = wait;
    } else if (mode == Mode::kUpgrade && IsOption(arg, "--retries")) {
      if (!args.Value("--retries", &v) || !ParseRetries(v, &o->retries)) {
        return UsageError(mode, "--retries needs a whole number from 0 to 10");
      }
    } else if (mode == Mode::kUpgrade && IsOption(arg, "--erase-timeout")) {
      if (!args.Value("--erase-timeout", &v) || !ParseSeconds(v, &o->eraseTimeout)) {
        return UsageError(mode, "--erase-timeout needs a number of seconds above 0, at most 86400");
      }
    } else {
      return UsageError(mode, "unknown option '" + std::string(arg) + "'");
    }
  }
  // These checks wait until all arguments are read, since options may come in any order and "--all
  // --port DEV" must fail just like "--port DEV --all".
  if (mode == Mode::kUpgrade && !haveFile) return UsageError(mode, "no firmware file given");
  if (o->all && !o->ports.empty()) return UsageError(mode, "--all and --port exclude each other");
  // Explicit ports leave nothing to select. --match together with --all or --watch is accepted.
  if (!o->match.empty() && !o->ports.empty()) return UsageError(mode, "--match and --port exclude each other");
  // --watch with --port passes, which limits the station to those ports.
  if (o->watch && o->all) return UsageError(mode, "--watch takes every device port already; no --all");
  if (o->watch && o->wait) return UsageError(mode, "--watch waits for devices already; no --wait");
  // Not an exit status, so the caller can tell "go on" from the 0 returned after the help.
  return -1;
}

}  // namespace kyt::cli
