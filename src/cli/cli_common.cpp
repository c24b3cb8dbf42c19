#include "cli/cli_common.h"

#include <optional>

#include "base/json_text.h"
#include "base/messages.h"
#include "platform/file_reader.h"

namespace kyt::cli {

bool TakeLanguageOption(int* argc, char** argv, Language* language, std::string* error) {
  *language = kOwnLanguage;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--") {  // the rest are operands
      while (i < *argc) argv[out++] = argv[i++];
      break;
    }
    if (arg == "--lang") {
      if (i + 1 >= *argc) {
        *error = "option --lang needs a value (" + LanguageOptions(", ") + ")";
        return false;
      }
      value = argv[++i];
    } else if (arg.rfind("--lang=", 0) == 0) {
      value = arg.substr(7);
    } else {
      argv[out++] = argv[i];
      continue;
    }
    const std::optional<Language> named = LanguageForOption(value);
    if (!named) {
      *error = "unknown language '" + PlainText(value) + "' for --lang (" + LanguageOptions(", ") + ")";
      return false;
    }
    *language = *named;
  }
  argv[out] = nullptr;
  *argc = out;
  return true;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string LoadFailure(const std::string& path, const std::string& reason) {
  // A HEX file is text from its first byte: a record's ':', a line end, a
  // space, or a UTF-8 byte-order mark. Anything else there is a binary file
  // given by mistake, which the reason alone ("byte 0xAE outside a record")
  // does not make plain.
  platform::FileReader file;
  std::string error;
  char head[3] = {};
  const std::ptrdiff_t n = file.Open(path, &error) ? file.Read(head, &error) : -1;
  const auto first = static_cast<unsigned char>(head[0]);
  const bool text = first == '\t' || first == '\r' || first == '\n' || (first >= 0x20 && first < 0x7F) ||
                    (n == 3 && std::string_view(head, 3) == "\xEF\xBB\xBF");
  if (n <= 0 || text) return path + ": " + reason;
  return path + ": not an Intel HEX file (" + reason + ")";
}

bool WriteOut(std::FILE* stream, std::string_view text) {
  // The stream keeps its error: once set, nothing more is tried on it.
  if (std::ferror(stream)) return false;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  return !std::ferror(stream);
}

void StreamLogSink::AddLogRow(std::string_view line) {
  WriteOut(out_, PlainText(TrimLineEnd(line)) + "\n");
}

ArgList::ArgList(int argc, char** argv) {
  endOfOptions_ = static_cast<std::size_t>(-1);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--" && endOfOptions_ == static_cast<std::size_t>(-1)) {
      // For "a -- -b", args_ holds a and -b and this is 1, which makes -b an operand.
      endOfOptions_ = args_.size();
      continue;
    }
    args_.push_back(a);
  }
}

std::string_view ArgList::Next(bool* isOption) {
  // There is no range check here: More() must have returned true first.
  const std::size_t i = next_++;
  const std::string_view a = args_[i];
  *isOption = i < endOfOptions_ && a.size() > 1 && a.front() == '-';
  return a;
}

bool ArgList::Value(std::string_view option, std::string* value) {
  const std::string_view taken = args_[next_ - 1];
  // With option "--port", "--port=COM3" has its '=' at index 6 and gives "COM3"; "--port=" gives
  // an empty value.
  if (taken.size() > option.size() && taken[option.size()] == '=') {
    *value = std::string(taken.substr(option.size() + 1));
    return true;
  }
  // A value is never taken from past "--".
  if (next_ >= args_.size() || next_ >= endOfOptions_) return false;
  *value = std::string(args_[next_++]);
  return true;
}

}  // namespace kyt::cli
