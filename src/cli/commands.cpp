/*
 * Keeps the table of commands and derives from it the lookup by name, the list of serial commands
 * and the usage text, so a new row shows up in all three. Which of its two handler pointers a row
 * fills decides whether the command counts as serial. The table is constant and static, so the
 * span and the pointers handed out stay valid for the whole run.
 */
#include "cli/commands.h"

#include <algorithm>

#include "cli/firmware_commands.h"
#include "cli/port_commands.h"
#include "cli/system_ports.h"
#include "cli/upgrade_command.h"

namespace kyt::cli {
namespace {

// Each row fills exactly one handler and leaves the other null. Row order is also the order of the
// usage and of SerialCommandNames.
constexpr Command kCommands[] = {
    {"info", "info FILE.hex                 load as an upgrade would; print its log lines and a summary",
     RunInfo, nullptr},
    {"convert", "convert FILE.hex OUT.bin      write the image that an upgrade would send", RunConvert, nullptr},
    {"ports", "ports [--json] [--match KEY=VALUE]...\n"
              "                                list the serial ports with their USB identity; mark the device's port",
     nullptr, RunPorts},
    {"connect", "connect [--port DEV]... [--all] [--match KEY=VALUE]... [--timeout SEC] [--wait SEC] [--json]\n"
                "                                connect and print the device's versions",
     nullptr, RunConnect},
    {"upgrade", "upgrade FILE.hex [--port DEV]... [--all | --watch] [--match KEY=VALUE]... [--record FILE]\n"
                "                   [--skip-same] [--only-newer] [--retries N] [--wait SEC] [--timeout SEC] [--json]\n"
                "                   [--verbose]\n"
                "                                upgrade the devices' firmware, all at once",
     nullptr, RunUpgrade},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  // Whole names only, compared by case: "up" does not find "upgrade".
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const Command& c) { return name == c.name; });
  return found != std::end(kCommands) ? found : nullptr;
}

std::string SerialCommandNames() {
  std::string names;
  for (const Command& c : kCommands) {
    if (!c.serial()) continue;
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return names;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kytflash [--demo[=N]] [--lang %s] COMMAND [ARGS]\n"
                   "       kytflash --help | --version (-V)\n\ncommands:\n",
               LanguageOptions("|").c_str());
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
  // This text is itself the format string, so a percent sign added to it must be doubled.
  std::fprintf(out,
               "\nEach command takes --help. Options take their value as --option VALUE or\n"
               "--option=VALUE; \"--\" ends the options.\n"
               "\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it cannot\n"
               "be opened; 4 the device went silent or gave no valid answer; 5 the device was\n"
               "unplugged; 6 some devices failed, not all alike; 7 the device reported done\n"
               "before it had asked for the whole image; 128+N ended by signal N\n");
  std::string why;
  // Only the yes or no picks the paragraph; `why` is not printed.
  std::fprintf(out, SystemPorts::DemoAvailable(&why)
                        ? "\n--demo: try it without hardware; an emulated KYT device (kyt-devsim) is\n"
                          "listed as the first device port (ports, connect and upgrade only);\n"
                          "--demo=N starts N of them (up to 16), for upgrade --all.\n"
                        : "\n--demo: not on this system: the emulated KYT device (kyt-devsim) runs on\n"
                          "Linux only.\n");
  // The help text has no line end after its last language, so the full stop lands directly behind
  // it.
  std::fprintf(out, "--lang LANG: the language of the log lines:\n%s.\n", LanguageOptionsHelp().c_str());
}

}  // namespace kyt::cli
