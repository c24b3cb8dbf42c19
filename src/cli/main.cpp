// kytflash: inspect and convert KYT firmware files, list ports, connect to
// and upgrade KYT devices from the command line.
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/cli_system.h"
#include "cli/serial_commands.h"
#include "cli/system_ports.h"
#include "cli/firmware_commands.h"
#include "base/json_text.h"
#include "base/messages.h"
#include "platform/process.h"
#include "kyt_version.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv, kyt::Language language);  // null: a serial command (serial_commands.h)
  const char* synopsis;
};

constexpr Command kCommands[] = {
    {"info", kyt::cli::RunInfo, "info FILE.hex                 load as an upgrade would; print its log lines and a summary"},
    {"convert", kyt::cli::RunConvert, "convert FILE.hex OUT.bin      write the image that an upgrade would send"},
    {"ports", nullptr, "ports [--json] [--match KEY=VALUE]...\n"
                       "                                list the serial ports with their USB identity; mark the device's port"},
    {"connect", nullptr, "connect [--port DEV]... [--all] [--match KEY=VALUE]... [--timeout SEC] [--json]\n"
                         "                                connect and print the device's versions"},
    {"upgrade", nullptr, "upgrade FILE.hex [--port DEV]... [--all | --watch] [--match KEY=VALUE]... [--record FILE]\n"
                         "                   [--skip-same] [--timeout SEC] [--json] [--verbose]\n"
                         "                                upgrade the devices' firmware, all at once"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kytflash [--demo[=N]] [--lang %s] COMMAND [ARGS]\n"
                   "       kytflash --help | --version (-V)\n\ncommands:\n",
               kyt::LanguageOptions("|").c_str());
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
  std::fprintf(out,
               "\nEach command takes --help. Options take their value as --option VALUE or\n"
               "--option=VALUE; \"--\" ends the options.\n"
               "\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it cannot\n"
               "be opened; 4 the device went silent or gave no valid answer; 5 the device was\n"
               "unplugged; 6 some devices failed, not all alike; 128+N ended by signal N\n");
  std::string why;
  std::fprintf(out, kyt::cli::SystemPorts::DemoAvailable(&why)
                        ? "\n--demo: try it without hardware; an emulated KYT device (kyt-devsim) is\n"
                          "listed as the first device port (ports, connect and upgrade only);\n"
                          "--demo=N starts N of them (up to 16), for upgrade --all.\n"
                        : "\n--demo: not on this system: the emulated KYT device (kyt-devsim) runs on\n"
                          "Linux only.\n");
  std::fprintf(out, "--lang LANG: the language of the log lines:\n%s.\n",
               kyt::LanguageOptionsHelp().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  kyt::cli::SetUpProcess(&argc, &argv);
  // A reader that goes away (`kytflash ... | head`) ends that output, never
  // an upgrade: the write fails and the devices are served to their end.
  kyt::platform::IgnoreBrokenPipes();
  // --lang may stand anywhere.
  std::string languageError;
  kyt::Language language = kyt::kOwnLanguage;
  if (!kyt::cli::TakeLanguageOption(&argc, argv, &language, &languageError)) {
    std::fprintf(stderr, "kytflash: %s\n", languageError.c_str());
    return kyt::cli::kExitUsage;
  }
  if (argc < 2) {
    PrintUsage(stderr);
    return kyt::cli::kExitUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return kyt::cli::kExitOk;
  }
  if (first == "--version" || first == "-v" || first == "-V") {
    std::printf("kytflash %s\n", KYT_VERSION);
    return kyt::cli::kExitOk;
  }
  // --demo starts the emulated device, for the serial commands alone.
  if (const int demos = kyt::cli::DemoCount(first); demos != 0) {
    if (demos < 0) {
      std::fprintf(stderr, "kytflash: --demo=N takes a count from 1 to %d, not '%s'\n",
                   kyt::cli::kMaxDemoDevices, kyt::PlainText(first).c_str());
      return kyt::cli::kExitUsage;
    }
    if (argc < 3) {
      PrintUsage(stderr);
      return kyt::cli::kExitUsage;
    }
    const std::string_view command = argv[2];
    const bool serial = std::any_of(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& c) { return c.run == nullptr && command == c.name; });
    if (!serial) {
      std::fprintf(stderr,
                   "kytflash: --demo is only for the serial commands (ports, connect, upgrade), "
                   "not '%s'\n",
                   kyt::PlainText(command).c_str());
      return kyt::cli::kExitUsage;
    }
    if (std::string why; !kyt::cli::SystemPorts::DemoAvailable(&why)) {
      std::fprintf(stderr, "kytflash: --demo: %s\n", why.c_str());
      return kyt::cli::kExitUsage;
    }
    return kyt::cli::RunSerialCommand(argc, argv, language);
  }
  for (const Command& c : kCommands) {
    if (first != c.name) continue;
    return c.run != nullptr ? c.run(argc - 1, argv + 1, language) : kyt::cli::RunSerialCommand(argc, argv, language);
  }
  std::fprintf(stderr, "kytflash: unknown command '%s' (try 'kytflash --help')\n", kyt::PlainText(first).c_str());
  return kyt::cli::kExitUsage;
}
