#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/posix/file_writing.h"

namespace kyt::platform {

std::string TemporaryName(const std::string& folder) {
  static unsigned counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
               (static_cast<uint64_t>(++counter) * 0x9E3779B97F4A7C15ull);
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/.kytflash-";
  for (int i = 0; i < 8; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    name += kDigits[(x >> 33) % (sizeof kDigits - 1)];
  }
  return name;
}

BlockedSignals::BlockedSignals() {
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old_);
}

BlockedSignals::~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

int WriteAll(int fd, std::span<const uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

namespace {

const char* Describe(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder that holds `path`, where its temporary file must lie so that
// it can be linked or renamed into place.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The fallback's named temporary file, for the signal handler to remove.
char g_tempPath[PATH_MAX];
volatile sig_atomic_t g_tempNamed = 0;
constexpr int kCleanUpSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};
struct sigaction g_before[std::size(kCleanUpSignals)];

extern "C" void RemoveTemporaryAndEnd(int sig) {
  if (g_tempNamed != 0) {
    ::unlink(g_tempPath);
    g_tempNamed = 0;
  }
  // Then the signal does what it did before: usually ending the program.
  for (std::size_t i = 0; i < std::size(kCleanUpSignals); ++i) {
    if (kCleanUpSignals[i] == sig) ::sigaction(sig, &g_before[i], nullptr);
  }
  ::raise(sig);
}

// Handlers that remove the named temporary file when a signal ends the
// program, for as long as it lives.
class CleanUpOnSignals {
 public:
  CleanUpOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = RemoveTemporaryAndEnd;
    ::sigfillset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanUpSignals); ++i) {
      ::sigaction(kCleanUpSignals[i], &sa, &g_before[i]);
    }
  }
  ~CleanUpOnSignals() {
    for (std::size_t i = 0; i < std::size(kCleanUpSignals); ++i) {
      ::sigaction(kCleanUpSignals[i], &g_before[i], nullptr);
    }
  }
  CleanUpOnSignals(const CleanUpOnSignals&) = delete;
  CleanUpOnSignals& operator=(const CleanUpOnSignals&) = delete;
};

// Writes through a named temporary file in the output's folder, renamed
// into place when complete and removed on every way out that can be caught.
int WriteNamed(const std::string& out, const std::string& folder, std::span<const uint8_t> data) {
  CleanUpOnSignals cleanUp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const std::string tmp = TemporaryName(folder);
    if (tmp.size() >= sizeof g_tempPath) return ENAMETOOLONG;
    // Created and recorded for the handler in one step as far as signals
    // can see.
    BlockedSignals blocked;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    std::memcpy(g_tempPath, tmp.c_str(), tmp.size() + 1);
    g_tempNamed = 1;
  }
  if (fd < 0) return EEXIST;
  int err = WriteAll(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  BlockedSignals blocked;
  if (g_tempNamed == 0) return EINTR;  // a signal removed it and the program went on
  if (err == 0 && ::rename(g_tempPath, out.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(g_tempPath);
  g_tempNamed = 0;
  return err;
}

}  // namespace

OutputRefusal CheckOutput(const std::string& out, const std::string& input, std::string* what) {
  struct stat o {};
  if (::lstat(out.c_str(), &o) != 0) return OutputRefusal::kNone;  // created; the write says why not
  struct stat target = o;
  const bool link = S_ISLNK(o.st_mode);
  if (link && ::stat(out.c_str(), &target) != 0) target = o;
  struct stat in {};
  if (::stat(input.c_str(), &in) == 0 && SameFile(in, target)) return OutputRefusal::kIsInput;
  if (!S_ISREG(o.st_mode)) {
    // Replacing a link would not write where it points; writing where it
    // points would change a file elsewhere. Neither is asked for plainly.
    *what = Describe(link && !S_ISREG(target.st_mode) ? target.st_mode : o.st_mode);
    return OutputRefusal::kNotRegular;
  }
  return OutputRefusal::kNone;
}

bool WriteWholeFile(const std::string& out, std::span<const uint8_t> data, std::string* error,
                    WriteOptions options) {
  const std::string folder = FolderOf(out);
  int err = options.unnamedTemporary ? WriteUnnamedFile(out, folder, data) : kCannotLink;
  if (err == kCannotLink) err = WriteNamed(out, folder, data);
  if (err != 0) *error = std::strerror(err);
  return err == 0;
}

}  // namespace kyt::platform
