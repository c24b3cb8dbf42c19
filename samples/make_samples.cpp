// Writes a small sample firmware folder: a few versions of a KYT application,
// each a HEX file based at 0x08000000 with its boot area and version blocks,
// as the build server makes them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"

namespace {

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
    std::vector<uint8_t> image = kyt::test::PatternBytes(kyt::BOOT_AREA_SIZE + s.appSize, seed++);
    kyt::test::PutVersionBlock(image, 0x400, kyt::BOOT_VERSION_HEAD, 0x56010000, kyt::BOOT_VERSION_TAIL);
    kyt::test::PutVersionBlock(image, kyt::BOOT_AREA_SIZE + 0x200, kyt::APP_VERSION_HEAD, s.appVersion,
                               kyt::APP_VERSION_TAIL);
    const std::filesystem::path path = folder / s.file;
    std::ofstream out(path, std::ios::binary);
    out << kyt::test::HexFile(kyt::BOOT_AREA_BASE, image);
    if (!out) {
      std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
