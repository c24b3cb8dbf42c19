// kyt-devsim: a KYT device on a pseudo-terminal. See docs/DEVSIM.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "devsim/device_sim.h"
#include "kyt_version.h"

namespace {

using kyt::DeviceOptions;
using kyt::DeviceSim;
using kyt::JsonString;

constexpr const char* kProg = "kyt-devsim";

enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_USAGE = 1,
  EXIT_INCOMPLETE = 2,   // timeout, interrupted, unplugged for good
  EXIT_WRONG_IMAGE = 3,  // differs from --expect, or bad bytes past the end
  EXIT_SYSTEM = 4,       // pty, link or file error
};

const char* const kHelp = R"(Usage: kyt-devsim [OPTION]...
Emulates a KYT device on a pseudo-terminal: prints the terminal's path on the
first line of standard output and answers a host's upgrade as the device does.

Device:
  --chunk N            bytes per data request, 1-65522 (default 256)
  --boot V             boot loader version, V1.2.3 or 0x56010203 (default V1.0.0)
  --app V              application version (default V1.2.3)
  --version-bytes N    length of the connect reply, 0-1024 (default 8; 4 = boot only)
  --retry-ms MS        ask again when no good answer came for MS (default 500)
  --erase-ms MS        time the erase takes (default 0)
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
Running:
  --link PATH          also make PATH a symbolic link to the terminal
  --count N            upgrades to serve before exiting (default 1; 0 = until stopped)
  --idle-timeout SEC   give up after SEC without a byte from the host (default 60; 0 = never)
  --dump FILE          write the image as received to FILE
  --expect FILE        fail unless the image received equals FILE
  --json               print the result as a JSON object on standard output
  --quiet              print only the summary line on standard error
  --help               show this help
  --version            show the program's version

Exit status: 0 the image arrived whole (and equals --expect); 1 usage;
2 the upgrade did not complete; 3 the image arrived wrong; 4 system error.
)";

struct Config {
  DeviceOptions device;
  std::string link;
  std::string dump;
  std::string expect;
  int64_t replugMs = -1;
  uint64_t count = 1;
  double idleTimeoutSec = 60;
  bool json = false;
  bool quiet = false;
};

// ----- option parsing ---------------------------------------------------------

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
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
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// "V1.2.3" (a printable character and three decimal numbers 0-255), or the
// word as a number ("0x56010203").
bool ParseVersion(const std::string& text, uint32_t* out) {
  uint64_t v = 0;
  if (ParseUnsigned(text, UINT32_MAX, &v)) {
    *out = static_cast<uint32_t>(v);
    return true;
  }
  if (text.empty() || text[0] < 0x21 || text[0] > 0x7E) return false;
  uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24;
  const char* p = text.c_str() + 1;
  const char* end = text.c_str() + text.size();
  for (int shift = 16; shift >= 0; shift -= 8) {
    unsigned n = 0;
    const auto [next, ec] = std::from_chars(p, end, n, 10);
    if (ec != std::errc() || n > 255) return false;
    word |= n << shift;
    p = next;
    if (shift != 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  if (p != end) return false;
  *out = word;
  return true;
}

void Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProg, message.c_str(), kProg);
}

// Returns nullopt after printing the problem; *helpShown is set for --help and
// --version.
std::optional<Config> ParseArgs(int argc, char** argv, bool* helpShown) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    auto flag = [&](const char* name) {
      if (arg != name) return false;
      if (hasValue) throw std::string("option " + arg + " takes no value");
      return true;
    };
    auto takes = [&](const char* name) {
      if (arg != name) return false;
      if (!hasValue) {
        if (i + 1 >= argc) throw std::string("option " + arg + " needs a value");
        value = argv[++i];
      }
      return true;
    };
    auto bad = [&]() { return std::string("invalid value for " + arg + ": '" + value + "'"); };
    auto number = [&](uint64_t lo, uint64_t hi) {
      uint64_t v = 0;
      if (!ParseUnsigned(value, hi, &v) || v < lo) throw bad();
      return v;
    };
    auto chance = [&]() {
      double p = 0;
      if (!ParseDouble(value, 0, 1, &p)) throw bad();
      return p;
    };
    try {
      DeviceOptions& d = c.device;
      if (flag("--help") || flag("-h")) {
        std::fputs(kHelp, stdout);
        *helpShown = true;
        return std::nullopt;
      } else if (flag("--version")) {
        std::printf("%s %s\n", kProg, KYT_VERSION);
        *helpShown = true;
        return std::nullopt;
      } else if (takes("--chunk")) {
        d.chunk = static_cast<uint32_t>(number(1, kyt::TX_MAX_CHUNK));
      } else if (takes("--boot")) {
        if (!ParseVersion(value, &d.bootVersion)) throw bad();
      } else if (takes("--app")) {
        if (!ParseVersion(value, &d.appVersion)) throw bad();
      } else if (takes("--version-bytes")) {
        d.versionBytes = static_cast<int>(number(0, 1024));
      } else if (takes("--retry-ms")) {
        d.retryMs = static_cast<uint32_t>(number(1, 3'600'000));
      } else if (takes("--erase-ms")) {
        d.eraseMs = static_cast<uint32_t>(number(0, 3'600'000));
      } else if (takes("--erasing-reports")) {
        d.erasingReports = static_cast<int>(number(0, 1000));
      } else if (takes("--seed")) {
        d.seed = number(0, UINT64_MAX);
      } else if (takes("--noise")) {
        d.noise = chance();
      } else if (takes("--corrupt")) {
        d.corrupt = chance();
      } else if (takes("--repeat")) {
        d.repeat = chance();
      } else if (takes("--drop")) {
        d.drop = chance();
      } else if (takes("--stray-fe")) {
        d.strayFe = chance();
      } else if (takes("--past-end")) {
        d.pastEnd = static_cast<uint32_t>(number(0, UINT32_MAX));
      } else if (takes("--unplug-after")) {
        d.unplugAfterBytes = static_cast<int64_t>(number(0, INT64_MAX));
      } else if (takes("--replug-ms")) {
        c.replugMs = static_cast<int64_t>(number(0, 3'600'000));
      } else if (flag("--silent")) {
        d.silent = true;
      } else if (takes("--link")) {
        if (value.empty()) throw bad();
        c.link = value;
      } else if (takes("--count")) {
        c.count = number(0, UINT32_MAX);
      } else if (takes("--idle-timeout")) {
        if (!ParseDouble(value, 0, 86400, &c.idleTimeoutSec)) throw bad();
      } else if (takes("--dump")) {
        if (value.empty()) throw bad();
        c.dump = value;
      } else if (takes("--expect")) {
        if (value.empty()) throw bad();
        c.expect = value;
      } else if (flag("--json")) {
        c.json = true;
      } else if (flag("--quiet")) {
        c.quiet = true;
      } else {
        throw std::string("unknown option '" + arg + "'");
      }
    } catch (const std::string& message) {
      Usage(message);
      return std::nullopt;
    }
  }
  if (c.replugMs >= 0 && c.device.unplugAfterBytes < 0) {
    Usage("--replug-ms needs --unplug-after");
    return std::nullopt;
  }
  return c;
}

// ----- time, signals -----------------------------------------------------------

uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) {
  g_stop = 1;
}

// ----- the pseudo-terminal ------------------------------------------------------

std::string SysError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { Close(); }

  bool Open(std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return Fail(SysError("posix_openpt"), error);
    if (grantpt(master_) != 0) return Fail(SysError("grantpt"), error);
    if (unlockpt(master_) != 0) return Fail(SysError("unlockpt"), error);
    char name[256];
    if (ptsname_r(master_, name, sizeof name) != 0) return Fail(SysError("ptsname"), error);
    path_ = name;
    // Holding the slave open ourselves keeps the master from reading EIO
    // while no host has the port open, and across a host closing it.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return Fail(SysError("open " + path_), error);
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return Fail(SysError("tcgetattr"), error);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) return Fail(SysError("tcsetattr"), error);
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
      return Fail(SysError("fcntl"), error);
    return true;
  }

  // Both ends go: a host holding the port sees it vanish.
  void Close() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
  }

  // Bytes written to the host that it has not read yet.
  [[nodiscard]] int Unread() const {
    int n = 0;
    if (slave_ < 0 || ioctl(slave_, TIOCINQ, &n) != 0) return 0;
    return n;
  }

  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  bool Fail(const std::string& message, std::string* error) {
    *error = message;
    Close();
    return false;
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Points `link` at `target`, replacing an earlier link but never a file.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  const std::string tmp = link + ".kyt-devsim." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) {
    *error = SysError("cannot create link " + link);
    return false;
  }
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    *error = SysError("cannot create link " + link);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Removes `link` if it still points at `target` (someone may have reused it).
void RemoveLink(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());
}

// ----- results -------------------------------------------------------------------

struct Outcome {
  int status = EXIT_OK;
  std::string reason;  // empty when all went well
  void Fail(int s, const std::string& why) {
    if (status != EXIT_OK) return;  // the first failure is the one to tell
    status = s;
    reason = why;
  }
};

void PrintSummary(const Config& cfg, const DeviceSim& sim, uint64_t upgradesOk, uint64_t unplugs,
                  const Outcome& outcome, uint64_t nowUs) {
  const kyt::DeviceStats& s = sim.stats();
  const uint64_t endUs = s.doneUs != 0 ? s.doneUs : nowUs;
  const double seconds = s.starts != 0 ? static_cast<double>(endUs - s.startUs) / 1e6 : 0.0;
  const double kibps = seconds > 0 ? static_cast<double>(s.bytesReceived) / 1024.0 / seconds : 0.0;
  const double p50 = s.AnswerQuantileUs(0.5) / 1000.0;
  const double p99 = s.AnswerQuantileUs(0.99) / 1000.0;

  std::string head;
  if (outcome.status == EXIT_OK) {
    head = upgradesOk == 1 ? "upgrade ok" : std::to_string(upgradesOk) + " upgrades ok, the last";
  } else {
    head = "upgrade failed (" + outcome.reason + ")";
  }
  if (s.starts == 0) {
    std::fprintf(stderr,
                 "%s: %s, no start frame came (%" PRIu64 " connects, %" PRIu64
                 " bad frames, %" PRIu64 " refused starts)\n",
                 kProg, head.c_str(), s.connects, s.badFrames, s.refusedStarts);
  } else {
    char bytes[64];
    if (outcome.status == EXIT_OK) {
      std::snprintf(bytes, sizeof bytes, "%" PRIu64 " bytes", s.bytesReceived);
    } else {
      std::snprintf(bytes, sizeof bytes, "%" PRIu64 " of %" PRIu32 " bytes", s.bytesReceived,
                    s.imageLength);
    }
    std::fprintf(stderr,
                 "%s: %s, %s in %.2f s (%.1f KiB/s), %" PRIu64 " requests, %" PRIu64
                 " retries, %" PRIu64 " bad frames, host answer p50 %.2f ms p99 %.2f ms\n",
                 kProg, head.c_str(), bytes, seconds, kibps, s.requests, s.retries,
                 s.badFrames + s.wrongAnswers, p50, p99);
  }

  if (cfg.json) {
    std::printf("{\"result\":\"%s\",\"status\":%d,\"reason\":%s,\"upgrades\":%" PRIu64
                ",\"unplugs\":%" PRIu64 ",\"length\":%" PRIu32 ",\"bytes\":%" PRIu64
                ",\"seconds\":%.6f,\"kib_per_s\":%.3f,\"requests\":%" PRIu64 ",\"retries\":%" PRIu64
                ",\"bad_frames\":%" PRIu64 ",\"wrong_answers\":%" PRIu64 ",\"bad_padding\":%" PRIu64
                ",\"refused_starts\":%" PRIu64
                ",\"answer_p50_ms\":%.3f,\"answer_p99_ms\":%.3f"
                ",\"faults\":{\"noise_bytes\":%" PRIu64 ",\"corrupted\":%" PRIu64
                ",\"repeated\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"stray_fe\":%" PRIu64 "}}\n",
                outcome.status == EXIT_OK ? "ok" : "failed", outcome.status,
                JsonString(outcome.reason).c_str(), upgradesOk, unplugs, s.imageLength,
                s.bytesReceived, seconds, kibps, s.requests, s.retries, s.badFrames, s.wrongAnswers,
                s.badPadding, s.refusedStarts, p50, p99, s.noiseBytes, s.corruptedFrames,
                s.repeatedFrames, s.droppedAnswers, s.strayFes);
    std::fflush(stdout);
  }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = SysError("cannot read " + path);
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = SysError("cannot read " + path);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const uint8_t* data, std::size_t n, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  out.close();
  if (!out) {
    *error = SysError("cannot write " + path);
    return false;
  }
  return true;
}

// Checks a completed upgrade; returns an empty string when it is good.
std::string CheckImage(const DeviceSim& sim, const std::vector<uint8_t>* expect,
                       const std::string& expectPath) {
  const auto& s = sim.stats();
  if (s.badPadding != 0)
    return std::to_string(s.badPadding) + " bytes past the image end were not 0xFF";
  if (expect == nullptr) return {};
  const std::vector<uint8_t>& got = sim.Received();
  if (got == *expect) return {};
  std::size_t at = 0;
  while (at < got.size() && at < expect->size() && got[at] == (*expect)[at]) ++at;
  char buf[160];
  std::snprintf(buf, sizeof buf, "received %zu bytes, %zu expected; first difference at offset %zu",
                got.size(), expect->size(), at);
  return "image differs from " + expectPath + ": " + buf;
}

// ----- the device loop -----------------------------------------------------------

class Runner {
 public:
  explicit Runner(Config cfg) : cfg_(std::move(cfg)) {}

  int Run() {
    std::string error;
    if (!cfg_.expect.empty()) {
      if (!ReadFile(cfg_.expect, &expect_, &error)) return SystemFailure(error);
    }
    sim_ = std::make_unique<DeviceSim>(cfg_.device);
    if (!PlugIn(&error)) return SystemFailure(error);
    lastActivityUs_ = NowUs();
    Loop();
    const uint64_t now = NowUs();
    pty_.Close();
    RemoveLink(cfg_.link, linkedPath_);
    if (!cfg_.dump.empty() &&
        !WriteFile(cfg_.dump, sim_->Received().data(), sim_->ReceivedPrefix(), &error)) {
      outcome_.Fail(EXIT_SYSTEM, error);
    }
    PrintSummary(cfg_, *sim_, upgradesOk_, unplugs_, outcome_, now);
    return outcome_.status;
  }

 private:
  int SystemFailure(const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", kProg, error.c_str());
    return EXIT_SYSTEM;
  }

  __attribute__((format(printf, 2, 3))) void Note(const char* format, ...) {
    if (cfg_.quiet) return;
    std::fprintf(stderr, "%s: ", kProg);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
  }

  bool PlugIn(std::string* error) {
    if (!pty_.Open(error)) return false;
    if (!cfg_.link.empty()) {
      if (!MakeLink(cfg_.link, pty_.path(), error)) return false;
      linkedPath_ = pty_.path();
    }
    std::printf("%s\n", pty_.path().c_str());
    std::fflush(stdout);
    Note("device on %s%s%s", pty_.path().c_str(), cfg_.link.empty() ? "" : ", linked from ",
         cfg_.link.c_str());
    return true;
  }

  void Unplug(uint64_t now) {
    ++unplugs_;
    pty_.Close();
    RemoveLink(cfg_.link, linkedPath_);
    pending_.clear();
    pendingAt_ = 0;
    Note("unplugged after %" PRIu64 " bytes", sim_->stats().bytesReceived);
    if (cfg_.replugMs >= 0) {
      replugAtUs_ = now + static_cast<uint64_t>(cfg_.replugMs) * 1000;
    } else {
      outcome_.Fail(EXIT_INCOMPLETE,
                    "unplugged after " + std::to_string(sim_->stats().bytesReceived) + " bytes");
    }
  }

  bool Replug() {
    replugAtUs_ = UINT64_MAX;
    DeviceOptions again = cfg_.device;
    again.unplugAfterBytes = -1;  // plugged back in, it lets the next upgrade through
    sim_ = std::make_unique<DeviceSim>(again);
    seenConnects_ = seenStarts_ = seenRefused_ = seenUpgrades_ = 0;
    std::string error;
    if (!PlugIn(&error)) {
      outcome_.Fail(EXIT_SYSTEM, error);
      return false;
    }
    lastActivityUs_ = NowUs();
    return true;
  }

  void ReadHost(uint64_t now) {
    uint8_t buf[65536];
    for (int i = 0; i < 64; ++i) {
      const ssize_t n = read(pty_.master(), buf, sizeof buf);
      if (n > 0) {
        lastActivityUs_ = now;
        sim_->OnHostBytes(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)), now,
                          pending_);
        if (sim_->Unplugged()) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;  // EAGAIN, or EIO while nothing holds the slave (cannot happen: we do)
    }
  }

  void WriteHost() {
    while (pendingAt_ < pending_.size()) {
      const ssize_t n =
          write(pty_.master(), pending_.data() + pendingAt_, pending_.size() - pendingAt_);
      if (n > 0) {
        pendingAt_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // full: poll for room
    }
    if (pendingAt_ == pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
    }
  }

  // Reports what changed in the device since the last look.
  void Observe(uint64_t now) {
    const auto& s = sim_->stats();
    if (s.connects != seenConnects_) Note("connect from the host, reply sent");
    if (s.starts != seenStarts_) Note("start: %" PRIu32 " bytes", s.imageLength);
    if (s.refusedStarts != seenRefused_) Note("start frame refused (wrong address or too long)");
    seenConnects_ = s.connects;
    seenStarts_ = s.starts;
    seenRefused_ = s.refusedStarts;
    if (s.upgrades != seenUpgrades_) {
      seenUpgrades_ = s.upgrades;
      const std::string problem = CheckImage(
          *sim_, expect_.empty() && cfg_.expect.empty() ? nullptr : &expect_, cfg_.expect);
      if (problem.empty()) {
        ++upgradesOk_;
        Note("upgrade done: %" PRIu32 " bytes", s.imageLength);
      } else {
        outcome_.Fail(EXIT_WRONG_IMAGE, problem);
      }
      if (cfg_.count != 0 && upgradesOk_ >= cfg_.count) finishing_ = true;
      if (outcome_.status != EXIT_OK) finishing_ = true;
      if (finishing_) finishStartUs_ = now;
    }
    if (sim_->Unplugged() && pty_.master() >= 0) Unplug(now);
  }

  // After the last upgrade: let the host read the completion report before
  // the terminal goes (closing it discards what the host has not read).
  bool Drained(uint64_t now) {
    if (!pending_.empty()) return false;
    if (pty_.Unread() != 0) {
      emptySinceUs_ = 0;
      return now - finishStartUs_ > 2'000'000;  // nobody reads any more
    }
    if (emptySinceUs_ == 0) emptySinceUs_ = now;
    return now - emptySinceUs_ >= 20'000;  // bytes in flight reach the queue first
  }

  void Loop() {
    sigset_t blocked, original;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &original);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const uint64_t idleUs = static_cast<uint64_t>(cfg_.idleTimeoutSec * 1e6);
    for (;;) {
      uint64_t now = NowUs();
      if (g_stop) {
        if (!finishing_ || cfg_.count == 0) {
          if (cfg_.count != 0 || upgradesOk_ == 0 || InTransfer())
            outcome_.Fail(EXIT_INCOMPLETE, "stopped by a signal");
        }
        return;
      }
      if (finishing_ && Drained(now)) return;
      if (pty_.master() < 0 && replugAtUs_ == UINT64_MAX) return;  // unplugged for good
      if (replugAtUs_ != UINT64_MAX && now >= replugAtUs_) {
        if (!Replug()) return;
        continue;
      }
      if (idleUs != 0 && !finishing_ && now - lastActivityUs_ >= idleUs) {
        char why[96];
        std::snprintf(why, sizeof why, "nothing from the host for %g s", cfg_.idleTimeoutSec);
        outcome_.Fail(EXIT_INCOMPLETE, why);
        return;
      }

      // Sleep until the host writes, there is room for what waits to go out,
      // or the next deadline: device timer, replug, idle limit, drain check.
      uint64_t wakeUs = UINT64_MAX;
      if (pty_.master() >= 0) wakeUs = sim_->NextDeadlineUs();
      wakeUs = std::min(wakeUs, replugAtUs_);
      if (idleUs != 0 && !finishing_) wakeUs = std::min(wakeUs, lastActivityUs_ + idleUs);
      if (finishing_) wakeUs = std::min(wakeUs, now + 5'000);
      timespec ts{};
      timespec* timeout = nullptr;
      if (wakeUs != UINT64_MAX) {
        const uint64_t waitUs = wakeUs > now ? wakeUs - now : 0;
        ts.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
        ts.tv_nsec = static_cast<long>(waitUs % 1'000'000) * 1000 + 999;  // never wake early
        timeout = &ts;
      }
      pollfd pfd{pty_.master(), static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
      const int ready = ppoll(&pfd, pty_.master() >= 0 ? 1 : 0, timeout, &original);
      if (ready < 0 && errno != EINTR) {
        outcome_.Fail(EXIT_SYSTEM, SysError("poll"));
        return;
      }
      if (pty_.master() < 0) continue;  // unplugged: waiting to come back or to end

      now = NowUs();
      if (ready > 0 && (pfd.revents & POLLIN)) ReadHost(now);
      if (!sim_->Unplugged()) sim_->OnTick(now, pending_);
      WriteHost();
      Observe(now);
      if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        outcome_.Fail(EXIT_SYSTEM, "the terminal failed");
        return;
      }
    }
  }

  [[nodiscard]] bool InTransfer() const {
    const kyt::DeviceState st = sim_->state();
    return st == kyt::DEV_ERASING || st == kyt::DEV_WAIT_ERASE_ACK || st == kyt::DEV_TRANSFER;
  }

  Config cfg_;
  std::unique_ptr<DeviceSim> sim_;
  Pty pty_;
  std::string linkedPath_;
  std::vector<uint8_t> expect_;
  std::vector<uint8_t> pending_;
  std::size_t pendingAt_ = 0;
  Outcome outcome_;
  uint64_t lastActivityUs_ = 0;
  uint64_t replugAtUs_ = UINT64_MAX;
  uint64_t finishStartUs_ = 0;
  uint64_t emptySinceUs_ = 0;
  uint64_t upgradesOk_ = 0;
  uint64_t unplugs_ = 0;
  uint64_t seenConnects_ = 0;
  uint64_t seenStarts_ = 0;
  uint64_t seenRefused_ = 0;
  uint64_t seenUpgrades_ = 0;
  bool finishing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool helpShown = false;
  std::optional<Config> cfg = ParseArgs(argc, argv, &helpShown);
  if (!cfg) return helpShown ? EXIT_OK : EXIT_USAGE;
  Runner runner(std::move(*cfg));
  return runner.Run();
}
