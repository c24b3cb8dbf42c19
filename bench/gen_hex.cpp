// gen_hex: writes a firmware-like Intel HEX file for the benchmarks.
//
//   gen_hex OUT.hex [--size BYTES] [--base ADDR] [--per-record N] [--lf] [--seed N]
//
// Defaults: a 3.5 MiB image based at 0x08000000, 16 data bytes per record,
// CR LF line ends, an extended linear address record at every 64 KiB, a boot
// loader version block in the boot area and an application version block
// just past it. The data bytes are pseudo-random, so every digit value and
// both letter cases of the text are exercised the same way from run to run.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBootHead = 0xEABC2547;
constexpr uint32_t kBootTail = 0x3526EC88;
constexpr uint32_t kAppHead = 0xFABC2747;
constexpr uint32_t kAppTail = 0xB546EE89;

struct Options {
  std::string out;
  uint64_t size = 3584 * 1024;  // 3.5 MiB
  uint32_t base = 0x08000000;
  unsigned perRecord = 16;
  bool lf = false;
  uint32_t seed = 1;
};

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: gen_hex OUT.hex [--size BYTES] [--base ADDR] [--per-record N] [--lf] "
               "[--seed N]\n");
}

bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

void PutWord(std::vector<uint8_t>& img, std::size_t at, uint32_t w) {
  for (int k = 0; k < 4 && at + k < img.size(); ++k) img[at + k] = static_cast<uint8_t>(w >> (8 * k));
}

void PutBlock(std::vector<uint8_t>& img, std::size_t at, uint32_t head, uint32_t version,
              uint32_t tail) {
  if (at + 12 > img.size()) return;
  PutWord(img, at, head);
  PutWord(img, at + 4, version);
  PutWord(img, at + 8, tail);
}

class HexWriter {
 public:
  HexWriter(std::FILE* f, bool lf) : f_(f), eol_(lf ? "\n" : "\r\n") {}

  void Record(uint16_t address, uint8_t type, const uint8_t* data, unsigned n) {
    static const char kDigits[] = "0123456789ABCDEF";
    char line[1 + 2 * (4 + 255 + 1) + 3];
    char* p = line;
    *p++ = ':';
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
      *p++ = kDigits[b >> 4];
      *p++ = kDigits[b & 15];
      sum += b;
    };
    put(static_cast<uint8_t>(n));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (unsigned i = 0; i < n; ++i) put(data[i]);
    const auto check = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    *p++ = kDigits[check >> 4];
    *p++ = kDigits[check & 15];
    for (const char* e = eol_; *e != '\0'; ++e) *p++ = *e;
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), f_);
  }

 private:
  std::FILE* f_;
  const char* eol_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t v = 0;
    auto value = [&](uint64_t max) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], max, &v)) {
        std::fprintf(stderr, "gen_hex: %s needs a number up to %llu\n", a.c_str(),
                     static_cast<unsigned long long>(max));
        std::exit(1);
      }
      ++i;
      return v;
    };
    if (a == "--size") {
      o.size = value(0x10000000);
    } else if (a == "--base") {
      o.base = static_cast<uint32_t>(value(0xFFFF0000) & 0xFFFF0000);
    } else if (a == "--per-record") {
      o.perRecord = static_cast<unsigned>(value(255));
      if (o.perRecord == 0) {
        std::fprintf(stderr, "gen_hex: --per-record must be 1-255\n");
        return 1;
      }
    } else if (a == "--seed") {
      o.seed = static_cast<uint32_t>(value(UINT32_MAX));
    } else if (a == "--lf") {
      o.lf = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (o.out.empty() && !a.empty() && a[0] != '-') {
      o.out = a;
    } else {
      Usage(stderr);
      return 1;
    }
  }
  if (o.out.empty()) {
    Usage(stderr);
    return 1;
  }
  if (uint64_t{o.base} + o.size > 0x100000000ull) {
    std::fprintf(stderr, "gen_hex: the image would pass the 4 GiB address space\n");
    return 1;
  }

  std::vector<uint8_t> img(o.size);
  uint32_t x = o.seed * 2654435761u + 1;
  for (auto& b : img) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  PutBlock(img, 0x400, kBootHead, 0x56010203, kBootTail);    // "V1.2.3", in the boot area
  PutBlock(img, 0x20200, kAppHead, 0x56020007, kAppTail);    // "V2.0.7", in the application

  std::FILE* f = std::fopen(o.out.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_hex: cannot write %s: %s\n", o.out.c_str(), std::strerror(errno));
    return 1;
  }
  static char buffer[1 << 16];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  HexWriter w(f, o.lf);
  uint32_t segment = 0xFFFFFFFF;
  for (uint64_t off = 0; off < o.size;) {
    const uint32_t addr = o.base + static_cast<uint32_t>(off);
    if ((addr >> 16) != segment) {
      segment = addr >> 16;
      const uint8_t ela[2] = {static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16)};
      w.Record(0, 4, ela, 2);
    }
    // A record never crosses a 64 KiB boundary.
    uint64_t n = std::min<uint64_t>(o.perRecord, o.size - off);
    n = std::min<uint64_t>(n, 0x10000 - (addr & 0xFFFF));
    w.Record(static_cast<uint16_t>(addr), 0, img.data() + off, static_cast<unsigned>(n));
    off += n;
  }
  w.Record(0, 1, nullptr, 0);
  if (std::fflush(f) != 0 || std::ferror(f) != 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_hex: cannot write %s: %s\n", o.out.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
