#include "cli/firmware_commands.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "base/crc32.h"
#include "base/json_text.h"
#include "base/utf8_path.h"
#include "base/version_text.h"
#include "firmware/image_loader.h"
#include "platform/output_file.h"
#include "platform/system_clock.h"

namespace kyt::cli {
namespace {

FirmwareEntry EntryFor(const std::string& path) {
  return {path, Utf8FromPath(PathFromUtf8(path).filename())};
}

// Loads `path` as the window does, printing the loader's log lines to stdout.
// On failure prints why on stderr and returns false.
bool Load(const std::string& path, FirmwareLoader& loader) {
  const LoadResult r = loader.LoadFirmware(EntryFor(path));
  if (r == LoadResult::kOpenFailed) {
    std::fprintf(stderr, "kytflash: cannot open %s: %s\n", PlainText(path).c_str(),
                 PlainText(loader.openError()).c_str());
    return false;
  }
  if (r != LoadResult::kOk) {
    // The line and what is wrong there, or why else the load failed.
    std::fprintf(stderr, "kytflash: %s\n", PlainText(LoadFailure(path, loader.failureReason())).c_str());
    return false;
  }
  if (loader.image()->length() == 0) {
    std::fprintf(stderr, "kytflash: %s: the image is empty\n", PlainText(path).c_str());
    return false;
  }
  return true;
}

std::string VersionOrNone(uint32_t word) { return word != 0 ? FormatVersion(word) : "none"; }

// The operands after the command ("--" ends the options). False for an
// option other than --help/-h, said in *problem; *help when one of those
// stands before "--".
bool Operands(int argc, char** argv, std::vector<std::string>* operands, bool* help,
              std::string* problem) {
  ArgList args(argc, argv);
  while (args.More()) {
    bool option = false;
    const std::string_view arg = args.Next(&option);
    if (!option) {
      operands->emplace_back(arg);
    } else if (arg == "--help" || arg == "-h") {
      *help = true;
    } else {
      *problem = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

// A usage error: what is wrong, then the command's usage line.
int Usage(const std::string& problem, const char* usage) {
  std::fprintf(stderr, "kytflash: %s\n%s", PlainText(problem).c_str(), usage);
  return kExitUsage;
}

// What is wrong with `operands` when `names` are wanted, one each.
std::string CountProblem(const std::vector<std::string>& operands, const std::vector<const char*>& names) {
  if (operands.size() < names.size()) return std::string("no ") + names[operands.size()] + " given";
  return "unexpected argument '" + operands[names.size()] + "'";
}

}  // namespace

int RunInfo(int argc, char** argv, Language language) {
  constexpr const char* kUsage = "usage: kytflash info FILE.hex\n";
  std::vector<std::string> operands;
  bool help = false;
  std::string problem;
  const bool known = Operands(argc, argv, &operands, &help, &problem);
  if (known && help) {
    std::printf("%sLoads FILE.hex as an upgrade would, prints the log lines and a summary.\n", kUsage);
    return kExitOk;
  }
  if (!known) return Usage(problem, kUsage);
  if (operands.size() != 1) return Usage(CountProblem(operands, {"firmware file"}), kUsage);
  const std::string path = operands[0];
  platform::SystemClock clock;
  StreamLogSink sink(stdout);
  EventLog log(clock, sink, language);
  FirmwareLoader loader(log);
  const bool ok = Load(path, loader);
  const auto img = loader.image();
  if (!ok) return kExitFirmware;
  std::printf("file:          %s\n", PlainText(path).c_str());
  std::printf("base address:  0x%08X\n", img->baseAddress);
  std::printf("boot version:  %s\n", VersionOrNone(img->bootVersion).c_str());
  std::printf("app version:   %s\n", VersionOrNone(img->appVersion).c_str());
  std::printf("boot area cut: %s\n", img->bootAreaCut ? "yes (image starts at 0x08020000)" : "no");
  std::printf("image length:  %u bytes\n", img->length());
  std::printf("image CRC-32:  0x%08X\n", Crc32(img->bytes.data(), img->bytes.size()));
  return kExitOk;
}

int RunConvert(int argc, char** argv, Language language) {
  constexpr const char* kUsage = "usage: kytflash convert FILE.hex OUT.bin\n";
  std::vector<std::string> operands;
  bool help = false;
  std::string problem;
  const bool known = Operands(argc, argv, &operands, &help, &problem);
  if (known && help) {
    std::printf("%sWrites the image that an upgrade would send to OUT.bin.\n", kUsage);
    return kExitOk;
  }
  if (!known) return Usage(problem, kUsage);
  if (operands.size() != 2) return Usage(CountProblem(operands, {"firmware file", "output file"}), kUsage);
  const std::string path = operands[0];
  const std::string out = operands[1];
  // Before anything is loaded: what the output names is never replaced
  // unless it is a regular file other than the input.
  std::string what;
  switch (platform::CheckOutput(out, path, &what)) {
    case platform::OutputRefusal::kNone:
      break;
    case platform::OutputRefusal::kIsInput:
      std::fprintf(stderr, "kytflash: will not write %s: it is the input file\n", PlainText(out).c_str());
      return kExitFirmware;
    case platform::OutputRefusal::kNotRegular:
      std::fprintf(stderr, "kytflash: will not write %s: it is %s, not a regular file\n",
                   PlainText(out).c_str(), what.c_str());
      return kExitFirmware;
  }
  platform::SystemClock clock;
  StreamLogSink sink(stdout);
  EventLog log(clock, sink, language);
  FirmwareLoader loader(log);
  if (!Load(path, loader)) return kExitFirmware;
  const auto img = loader.image();
  std::string error;
  if (!platform::WriteWholeFile(out, img->bytes, &error)) {
    std::fprintf(stderr, "kytflash: cannot write %s: %s\n", PlainText(out).c_str(),
                 PlainText(error).c_str());
    return kExitFirmware;
  }
  return kExitOk;
}

}  // namespace kyt::cli
