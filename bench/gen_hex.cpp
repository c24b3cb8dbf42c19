// gen_hex: writes a firmware-like Intel HEX file for the benchmarks.
//
//   gen_hex OUT.hex [--size BYTES] [--base ADDR] [--per-record N] [--lf] [--seed N]
//
// Defaults: a 3.5 MiB image based at 0x08000000, 16 data bytes per record,
// CR LF line ends, an extended linear address record at every 64 KiB, a boot
// loader version block in the boot area and an application version block
// just past it (about 10 MB of text).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex_gen.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  kyt::bench::HexGenOptions o;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t v = 0;
    auto value = [&](uint64_t min, uint64_t max) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], max, &v) || v < min) {
        std::fprintf(stderr, "gen_hex: %s needs a number from %llu to %llu\n", a.c_str(),
                     static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
        std::exit(1);
      }
      ++i;
      return v;
    };
    if (a == "--size") {
      o.size = value(0, 0x10000000);
    } else if (a == "--base") {
      o.base = static_cast<uint32_t>(value(0, 0xFFFF0000) & 0xFFFF0000);
    } else if (a == "--per-record") {
      o.perRecord = static_cast<unsigned>(value(1, 255));
    } else if (a == "--seed") {
      o.seed = static_cast<uint32_t>(value(0, UINT32_MAX));
    } else if (a == "--lf") {
      o.lf = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (out.empty() && !a.empty() && a[0] != '-') {
      out = a;
    } else {
      Usage(stderr);
      return 1;
    }
  }
  if (out.empty()) {
    Usage(stderr);
    return 1;
  }
  if (uint64_t{o.base} + o.size > 0x100000000ull) {
    std::fprintf(stderr, "gen_hex: the image would pass the end of the 4 GiB address space\n");
    return 1;
  }

  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_hex: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  static char buffer[1 << 16];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  kyt::bench::WriteHex(o, kyt::bench::MakeImage(o),
                       [&](const char* p, std::size_t n) { std::fwrite(p, 1, n, f); });
  if (std::fflush(f) != 0 || std::ferror(f) != 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_hex: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
