// kytflash-serial: the commands of kytflash that talk to a serial port
// (ports, connect, upgrade), on Qt's event loop. kytflash runs it in its own
// place; run directly it takes the same arguments.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "common/json_text.h"
#include "cli/port_commands.h"
#include "cli/upgrade_command.h"

int main(int argc, char** argv) {
  // An upgrade handles one event per chunk, and Qt's own event dispatcher
  // spends less per event than its GLib one; kytflash uses nothing of GLib.
  ::setenv("QT_NO_GLIB", "1", 0);
  std::string languageError;
  if (!kyt::cli::TakeLanguageOption(&argc, argv, &languageError)) {
    std::fprintf(stderr, "kytflash: %s\n", languageError.c_str());
    return kyt::cli::kExitUsage;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: kytflash [--demo] {ports|connect|upgrade} [ARGS]\n");
    return kyt::cli::kExitUsage;
  }
  // --demo: an emulated KYT device (kyt-devsim) is listed as the first device port.
  std::unique_ptr<QCoreApplication> app;
  if (std::string_view(argv[1]) == "--demo") {
    // Said before anything starts: the emulated device serves these alone.
    const std::string_view command = argc > 2 ? argv[2] : "";
    if (command != "ports" && command != "connect" && command != "upgrade") {
      std::fprintf(stderr, "usage: kytflash --demo {ports|connect|upgrade} [ARGS]\n");
      return kyt::cli::kExitUsage;
    }
    static int qtArgc = 1;
    static char qtName[] = "kytflash";
    static char* qtArgv[] = {qtName, nullptr};
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    std::string error;
    if (!kyt::cli::StartDemo(&error)) {
      std::fprintf(stderr, "kytflash: cannot start the emulated device: %s\n", error.c_str());
      return kyt::cli::kExitNoPort;
    }
    --argc;
    ++argv;
    if (argc < 2) {
      std::fprintf(stderr, "usage: kytflash --demo {ports|connect|upgrade} [ARGS]\n");
      return kyt::cli::kExitUsage;
    }
  }
  const std::string_view cmd = argv[1];
  if (cmd == "ports") return kyt::cli::RunPorts(argc - 1, argv + 1);
  if (cmd == "connect") return kyt::cli::RunConnect(argc - 1, argv + 1);
  if (cmd == "upgrade") return kyt::cli::RunUpgrade(argc - 1, argv + 1);
  std::fprintf(stderr, "kytflash: '%s' is not a serial command (see kytflash --help)\n",
               kyt::PlainText(cmd).c_str());
  return kyt::cli::kExitUsage;
}
