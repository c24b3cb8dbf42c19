// kytflash: inspect and convert KYT firmware files, list ports, connect to
// and upgrade KYT devices from the command line. The commands are the table
// of commands.h; this is the dispatch over it.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/serial_commands.h"
#include "cli/system_ports.h"
#include "base/json_text.h"
#include "base/messages.h"
#include "platform/console.h"
#include "platform/pending_closes.h"
#include "platform/process.h"
#include "kyt_version.h"

int main(int argc, char** argv) {
  kyt::platform::SetUpProcess(&argc, &argv);
  // The ports' closes that would wait for a deaf device: the program's end
  // waits for them no longer than it must.
  const kyt::platform::PendingCloses pendingCloses;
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
    kyt::cli::PrintUsage(stderr);
    return kyt::cli::kExitUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    kyt::cli::PrintUsage(stdout);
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
      kyt::cli::PrintUsage(stderr);
      return kyt::cli::kExitUsage;
    }
    const kyt::cli::Command* command = kyt::cli::FindCommand(argv[2]);
    if (command == nullptr || !command->serial()) {
      std::fprintf(stderr, "kytflash: --demo is only for the serial commands (%s), not '%s'\n",
                   kyt::cli::SerialCommandNames().c_str(), kyt::PlainText(argv[2]).c_str());
      return kyt::cli::kExitUsage;
    }
    if (std::string why; !kyt::cli::SystemPorts::DemoAvailable(&why)) {
      std::fprintf(stderr, "kytflash: --demo: %s\n", why.c_str());
      return kyt::cli::kExitUsage;
    }
    return kyt::cli::RunSerialCommand(*command, demos, argc - 2, argv + 2, language);
  }
  const kyt::cli::Command* command = kyt::cli::FindCommand(first);
  if (command == nullptr) {
    std::fprintf(stderr, "kytflash: unknown command '%s' (try 'kytflash --help')\n", kyt::PlainText(first).c_str());
    return kyt::cli::kExitUsage;
  }
  return command->serial() ? kyt::cli::RunSerialCommand(*command, 0, argc - 1, argv + 1, language)
                           : command->runFiles(argc - 1, argv + 1, language);
}
