// Writes a small sample firmware folder: a few versions of a KYT application,
// each a HEX file based at 0x08000000 with its boot area and version blocks,
// as the build server makes them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/hex_writer.h"

namespace {

// Writes a version block (head, version, tail as little-endian words) at `offset`.
void PutVersionBlock(std::vector<uint8_t>& image, std::size_t offset, uint32_t head, uint32_t version,
                     uint32_t tail) {
  for (uint32_t w : {head, version, tail}) {
    for (int k = 0; k < 4; ++k) image[offset++] = static_cast<uint8_t>(w >> (8 * k));
  }
}

struct Sample {
  const char* file;
  uint32_t appVersion;
  uint32_t appSize;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples FOLDER\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const Sample samples[] = {
      {"kyt-app-V1.0.0.hex", 0x56010000, 96 * 1024},
      {"kyt-app-V1.1.0.hex", 0x56010100, 160 * 1024},
      {"kyt-app-V1.2.3.hex", 0x56010203, 256 * 1024},
  };
  uint32_t seed = 1;
  for (const Sample& s : samples) {
    // Code-like filler: any bytes do, as long as each version differs.
    std::vector<uint8_t> image(kyt::BOOT_AREA_SIZE + s.appSize);
    uint32_t x = seed++ * 2654435761u;
    for (uint8_t& b : image) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
    }
    PutVersionBlock(image, 0x400, kyt::BOOT_VERSION_HEAD, 0x56010000, kyt::BOOT_VERSION_TAIL);
    PutVersionBlock(image, kyt::BOOT_AREA_SIZE + 0x200, kyt::APP_VERSION_HEAD, s.appVersion,
                    kyt::APP_VERSION_TAIL);
    const std::filesystem::path path = folder / s.file;
    std::ofstream out(path, std::ios::binary);
    out << kyt::HexFileText(kyt::BOOT_AREA_BASE, image);
    if (!out) {
      std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
