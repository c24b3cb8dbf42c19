/*
 * Turns the command line into a Config, or into an exit status when there is nothing to run.
 * ParseArgs steps an OptionReader through the arguments and offers each one to DeviceOption,
 * FaultOption and RunOption in turn; the one that knows the name has the reader parse the value
 * and store it in the Config. The reader holds the current name and value and the first error,
 * which stops all later matching, so one run reports one problem. Rules that span several options
 * wait until the last argument, since options may come in any order. Paths are recorded here, not
 * opened.
 */
#include "devsim/options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "kyt_version.h"

namespace kyt::devsim {
namespace {

// Defaults and limits are typed in by hand: a change to DeviceOptions or to a range below, such as
// TX_MAX_CHUNK for --chunk, has to be repeated here.
const char* const kHelp = R"(Usage: kyt-devsim [OPTION]...
Emulates a KYT device on a pseudo-terminal: prints the terminal's path on the
first line of standard output and answers a host's upgrade as the device does.
With --tty it serves on an existing serial device instead.

Device:
  --chunk N            bytes per data request, 1-65522 (default 256)
  --boot V             boot loader version, V1.2.3 or 0x56010203 (default V1.0.0)
  --app V              application version (default V1.2.3)
  --version-bytes N    length of the connect reply, 0-1024 (default 8; 4 = boot only)
  --retry-ms MS        ask again when no good answer came for MS (default 500)
  --erase-ms MS        time the erase takes (default 0)
  --pace-ms MS         wait MS before each data request (default 0)
  --erasing-reports N  "erasing" reports before "erase done" (default 2)
Faults (chances 0-1, drawn from --seed, default 1):
  --noise P            noise bytes before a frame
  --corrupt P          one bit flipped in a frame the device sends again on its own
  --repeat P           a status or request frame sent twice with the same sequence
  --drop P             a correct answer ignored as if lost
  --stray-fe P         a single 0xFE right before a frame
  --past-end N         the last request also asks for N bytes past the image end
  --unplug-after BYTES vanish once BYTES image bytes arrived
  --replug-ms MS       after an unplug, come back on a new terminal after MS
  --silent             never answer anything
  --deaf-after BYTES   stop reading the line once BYTES image bytes arrived,
                       still asking for more every --retry-ms
  --stall HOW          busy going nowhere, a frame every --retry-ms: after the
                       start "erasing" for ever (erasing), connect replies
                       (connect) or frames of a command no host knows
                       (unknown); after the erase, requests past the image's
                       end, each further on (past-end)
  --echo               send every byte from the host straight back, as a line
                       that loops back does (with --silent: nothing else)
  --done-early N       report the upgrade done after N answered requests
  --stall-once N       fall silent once after N answered requests, until the
                       host sends a new start (connects are still answered)
  --skip-blank         never ask for a piece that is all 0xFF in --expect's
                       image (needs --expect)
Running:
  --tty PATH           serve on the serial device PATH (set raw, 115200 8N1)
                       instead of a new pseudo-terminal: the device side of a
                       USB gadget, or one end of a null-modem pair
  --link PATH          also make PATH a symbolic link to the terminal
  --count N            upgrades to serve before exiting (default 1; 0 = until stopped)
  --idle-timeout SEC   give up after SEC without a byte from the host (default 60; 0 = never)
  --dump FILE          write the image as received to FILE
  --expect FILE        fail unless the image received equals FILE
  --json               print the result as a JSON object on standard output
  --quiet              print only the summary line on standard error
  --parent PID         end when process PID, which started this one, ends
  --help               show this help
  --version            show the program's version

Exit status: 0 the image arrived whole (and equals --expect); 1 usage;
2 the upgrade did not complete; 3 the image arrived wrong; 4 system error.
)";

// Reads decimal, or hexadecimal after 0x, and writes *out only on success. A bare "0x" is too
// short for the prefix test, so it is read as decimal and refused at the 'x'.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The end test refuses trailing text such as "12ms". Signs and leading blanks fail too, as
  // from_chars accepts neither for an unsigned type, so no option can be given a negative number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v > max)
    return false;
  *out = v;
  return true;
}

bool ParseDouble(const std::string& text, double lo, double hi, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused. Text
  // without any number leaves end at its first character, which is not the terminator.
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// Walks the arguments one option at a time ("--name value" or
// "--name=value") and keeps the first problem; once there is one, nothing
// else matches.
class OptionReader {
 public:
  OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument, and returns false at the end or after an error. The increment
  // comes before the read, so argv[0], the program name, is skipped.
  bool Next() {
    if (failed() || ++i_ >= argc_) return false;
    arg_ = argv_[i_];
    value_.clear();
    hasValue_ = false;
    // Split at the first '=' only: "--dump=a=b" gives the name "--dump" and the value "a=b".
    // Arguments without a leading "--" stay whole.
    if (const auto eq = arg_.find('='); arg_.rfind("--", 0) == 0 && eq != std::string::npos) {
      value_ = arg_.substr(eq + 1);
      arg_.resize(eq);
      hasValue_ = true;
    }
    return true;
  }

  // An option without a value.
  bool Flag(const char* name) {
    if (failed() || arg_ != name) return false;
    // "--json=1" ends here: the name matched, but the result is false and the error is set, so the
    // caller must not take false to mean an unknown option.
    if (hasValue_) Fail("option " + arg_ + " takes no value");
    return !failed();
  }

  // An option with a value, in the same argument or the next.
  bool Takes(const char* name) {
    if (failed() || arg_ != name) return false;
    if (!hasValue_) {
      if (i_ + 1 >= argc_) {
        Fail("option " + arg_ + " needs a value");
        return false;
      }
      // The next argument is taken whatever it looks like, so "--dump --json" names a file
      // "--json". This also moves the position on, so a matching Takes may be called once per
      // option.
      value_ = argv_[++i_];
    }
    return true;
  }

  // The value is cast to T without a further check, so hi must fit in T.
  template <typename T>
  void Number(uint64_t lo, uint64_t hi, T* out) {
    uint64_t v = 0;
    if (!ParseUnsigned(value_, hi, &v) || v < lo) return Bad();
    *out = static_cast<T>(v);
  }
  void Chance(double* out) {
    if (!ParseDouble(value_, 0, 1, out)) Bad();
  }
  void Seconds(double max, Duration* out) {
    double seconds = 0;
    if (!ParseDouble(value_, 0, max, &seconds)) return Bad();
    *out = DurationOfSeconds(seconds);
  }
  void Version(uint32_t* out) {
    if (!ParseVersion(value_, out)) Bad();
  }
  // The method hides the enum of the same name inside this class, hence the kyt:: qualification.
  void Stall(kyt::Stall* out) {
    if (value_ == "erasing") {
      *out = kyt::Stall::kErasing;
    } else if (value_ == "connect") {
      *out = kyt::Stall::kConnect;
    } else if (value_ == "unknown") {
      *out = kyt::Stall::kUnknown;
    } else if (value_ == "past-end") {
      *out = kyt::Stall::kPastEnd;
    } else {
      Fail("invalid value for --stall: '" + value_ + "' (erasing, connect, unknown or past-end)");
    }
  }
  void Path(std::string* out) {
    if (value_.empty()) return Bad();
    *out = value_;
  }
  void Unknown() { Fail("unknown option '" + arg_ + "'"); }
  // Keeps the first message: later calls, such as Unknown() after a missing value, do not replace
  // it. The message must not be empty, since failed() tests for just that.
  void Fail(const std::string& message) {
    if (!failed()) error_ = message;
  }

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void Bad() { Fail("invalid value for " + arg_ + ": '" + value_ + "'"); }

  int argc_;
  char** argv_;
  int i_ = 0;
  std::string arg_;
  std::string value_;
  bool hasValue_ = false;
  std::string error_;
};

// Each returns true when the current option was one of its own.
bool DeviceOption(OptionReader& r, DeviceOptions& d) {
  if (r.Takes("--chunk")) {
    r.Number(1, TX_MAX_CHUNK, &d.chunk);
  } else if (r.Takes("--boot")) {
    r.Version(&d.bootVersion);
  } else if (r.Takes("--app")) {
    r.Version(&d.appVersion);
  } else if (r.Takes("--version-bytes")) {
    r.Number(0, 1024, &d.versionBytes);
  } else if (r.Takes("--retry-ms")) {
    r.Number(1, 3'600'000, &d.retryMs);
  } else if (r.Takes("--erase-ms")) {
    r.Number(0, 3'600'000, &d.eraseMs);
  } else if (r.Takes("--pace-ms")) {
    r.Number(0, 3'600'000, &d.paceMs);
  } else if (r.Takes("--erasing-reports")) {
    r.Number(0, 1000, &d.erasingReports);
  } else {
    return false;
  }
  return true;
}

bool FaultOption(OptionReader& r, Config& c) {
  DeviceOptions& d = c.device;
  if (r.Takes("--seed")) {
    r.Number(0, UINT64_MAX, &d.seed);
  } else if (r.Takes("--noise")) {
    r.Chance(&d.noise);
  } else if (r.Takes("--corrupt")) {
    r.Chance(&d.corrupt);
  } else if (r.Takes("--repeat")) {
    r.Chance(&d.repeat);
  } else if (r.Takes("--drop")) {
    r.Chance(&d.drop);
  } else if (r.Takes("--stray-fe")) {
    r.Chance(&d.strayFe);
  } else if (r.Takes("--past-end")) {
    r.Number(0, UINT32_MAX, &d.pastEnd);
  } else if (r.Takes("--unplug-after")) {
    // Zero is a real setting here, distinct from the default of -1 (never), which cannot be typed.
    // ParseArgs relies on this: a value of 0 or more means that the option was given.
    r.Number(0, INT64_MAX, &d.unplugAfterBytes);
  } else if (r.Takes("--replug-ms")) {
    r.Number(0, 3'600'000, &c.replugMs);
  } else if (r.Flag("--silent")) {
    d.silent = true;
  } else if (r.Takes("--deaf-after")) {
    r.Number(0, INT64_MAX, &d.deafAfterBytes);
  } else if (r.Takes("--stall")) {
    r.Stall(&d.stall);
  } else if (r.Flag("--echo")) {
    d.echo = true;
  } else if (r.Takes("--done-early")) {
    r.Number(0, INT64_MAX, &d.doneEarly);
  } else if (r.Takes("--stall-once")) {
    r.Number(0, INT64_MAX, &d.stallOnce);
  } else if (r.Flag("--skip-blank")) {
    d.skipBlank = true;
  } else {
    return false;
  }
  return true;
}

bool RunOption(OptionReader& r, Config& c) {
  if (r.Takes("--tty")) {
    r.Path(&c.tty);
  } else if (r.Takes("--link")) {
    r.Path(&c.link);
  } else if (r.Takes("--count")) {
    r.Number(0, UINT32_MAX, &c.count);
  } else if (r.Takes("--idle-timeout")) {
    r.Seconds(86400, &c.idleTimeout);
  } else if (r.Takes("--dump")) {
    r.Path(&c.dump);
  } else if (r.Takes("--expect")) {
    r.Path(&c.expect);
  } else if (r.Flag("--json")) {
    c.json = true;
  } else if (r.Flag("--quiet")) {
    c.quiet = true;
  } else if (r.Takes("--parent")) {
    // The range starts at 1 because main takes only a positive parentPid as given, and stops at
    // INT32_MAX so that its cast to int keeps the value.
    r.Number(1, INT32_MAX, &c.parentPid);
  } else {
    return false;
  }
  return true;
}

void Usage(const std::string& message) {
  // The message may echo a value from the command line: escaped as any
  // outside text is.
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProg, PlainText(message).c_str(), kProg);
}

}  // namespace

// Accepts a plain number as the whole word, or one character and three decimal fields, one byte
// each from the top: "V1.2.3" is 'V' (0x56), 1, 2, 3, giving 0x56010203. *out is untouched on
// failure.
bool ParseVersion(const std::string& text, uint32_t* out) {
  uint64_t v = 0;
  if (ParseUnsigned(text, UINT32_MAX, &v)) {
    *out = static_cast<uint32_t>(v);
    return true;
  }
  // Only printable ASCII other than the space can be the top byte. Where char is signed, bytes
  // above 0x7F are negative and fail the first comparison.
  if (text.empty() || text[0] < 0x21 || text[0] > 0x7E) return false;
  uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24;
  const char* p = text.c_str() + 1;
  const char* end = text.c_str() + text.size();
  for (int shift = 16; shift >= 0; shift -= 8) {
    unsigned n = 0;
    const auto [next, ec] = std::from_chars(p, end, n, 10);
    // A field above 255 would spill into the bits of the one before it.
    if (ec != std::errc() || n > 255) return false;
    word |= n << shift;
    p = next;
    if (shift != 0) {
      // A dot is required after the first two fields but not the last, so "V1.2" fails here.
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  // Refuses anything after the third field, as in "V1.2.3-rc".
  if (p != end) return false;
  *out = word;
  return true;
}

// *exitStatus has a meaning only when nullopt is returned; on success it still holds EXIT_USAGE.
// Help and version act as soon as they are reached, so an error in an earlier argument wins over
// them.
std::optional<Config> ParseArgs(int argc, char** argv, int* exitStatus) {
  Config c;
  OptionReader r(argc, argv);
  *exitStatus = EXIT_USAGE;
  while (r.Next()) {
    if (r.Flag("--help") || r.Flag("-h")) {
      std::fputs(kHelp, stdout);
      *exitStatus = EXIT_OK;
      return std::nullopt;
    }
    if (r.Flag("--version")) {
      std::printf("%s %s\n", kProg, KYT_VERSION);
      *exitStatus = EXIT_OK;
      return std::nullopt;
    }
    // The groups return false after an error as well, for instance when "--chunk" comes last
    // without a value. Unknown() then runs, but the "needs a value" message stays.
    if (!r.failed() && !DeviceOption(r, c.device) && !FaultOption(r, c) && !RunOption(r, c)) {
      r.Unknown();
    }
  }
  if (!r.failed() && c.replugMs >= 0 && c.device.unplugAfterBytes < 0) {
    r.Fail("--replug-ms needs --unplug-after");
  }
  // Which pieces are blank the device knows only from the image it expects.
  if (!r.failed() && c.device.skipBlank && c.expect.empty()) {
    r.Fail("--skip-blank needs --expect FILE: the device learns which pieces are blank from it");
  }
  // A serial device cannot be made to vanish, nor linked as one that comes
  // and goes: those need a pseudo-terminal of the program's own.
  if (!r.failed() && !c.tty.empty()) {
    // Picks the first conflicting option to name in the message; null means there is no conflict.
    const char* needsPty = c.device.unplugAfterBytes >= 0 ? "--unplug-after"
                           : c.replugMs >= 0              ? "--replug-ms"
                           : !c.link.empty()              ? "--link"
                                                          : nullptr;
    if (needsPty != nullptr) {
      r.Fail(std::string(needsPty) +
             " needs a pseudo-terminal of kyt-devsim's own: a serial device given with --tty cannot vanish");
    }
  }
  if (r.failed()) {
    Usage(r.error());
    return std::nullopt;
  }
  return c;
}

}  // namespace kyt::devsim
