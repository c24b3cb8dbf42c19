// kytflash: inspect and convert KYT firmware files, list ports, connect to
// and upgrade KYT devices from the command line.
//
// The firmware commands run here, without Qt, so that converting a file costs
// no more than reading it. The commands that talk to a serial port live in
// kytflash-serial beside this program, which is run in this process's place.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/firmware_commands.h"
#include "kyt_version.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // null: a serial command, run by kytflash-serial
  const char* synopsis;
};

constexpr Command kCommands[] = {
    {"info", kyt::cli::RunInfo, "info FILE.hex                 load as an upgrade would; print its log lines and a summary"},
    {"convert", kyt::cli::RunConvert, "convert FILE.hex OUT.bin      write the image that an upgrade would send"},
    {"ports", nullptr, "ports                         list the serial ports; mark the device's port"},
    {"connect", nullptr, "connect [--port DEV] [--timeout SEC] [--json]\n"
                         "                                connect and print the device's versions"},
    {"upgrade", nullptr, "upgrade FILE.hex [--port DEV] [--timeout SEC] [--json] [--verbose]\n"
                         "                                upgrade the device's firmware"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kytflash [--demo] COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
  std::fprintf(out,
               "\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it cannot\n"
               "be opened; 4 the device went silent; 5 the device was unplugged\n"
               "\n--demo: try it without hardware; an emulated KYT device (kyt-devsim) is\n"
               "listed as the first device port.\n");
}

// Replaces this process with kytflash-serial from this program's folder,
// passing every argument on. Returns only on failure.
int RunSerial(char** argv) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "kytflash: cannot find its own folder: %s\n", std::strerror(errno));
    return kyt::cli::kExitUsage;
  }
  std::string path(self, static_cast<std::size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "kytflash-serial";
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "kytflash: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
  return kyt::cli::kExitNoPort;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kyt::cli::kExitUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return kyt::cli::kExitOk;
  }
  if (first == "--version") {
    std::printf("kytflash %s\n", KYT_VERSION);
    return kyt::cli::kExitOk;
  }
  // --demo starts the emulated device, which only the serial side does.
  if (first == "--demo") {
    if (argc < 3) {
      PrintUsage(stderr);
      return kyt::cli::kExitUsage;
    }
    return RunSerial(argv);
  }
  for (const Command& c : kCommands) {
    if (first != c.name) continue;
    return c.run != nullptr ? c.run(argc - 1, argv + 1) : RunSerial(argv);
  }
  std::fprintf(stderr, "kytflash: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kyt::cli::kExitUsage;
}
