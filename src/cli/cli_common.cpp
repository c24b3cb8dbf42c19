#include "cli/cli_common.h"

namespace kyt::cli {

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void StreamLogSink::AddLogRow(std::string_view line) {
  const std::string_view text = TrimLineEnd(line);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace kyt::cli
