// Paths from and to the program's UTF-8 text. A path's own narrow form is
// the system's: UTF-8 bytes on Linux, the ANSI code page on Windows, which
// cannot hold every name; these conversions keep every character.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kyt {

[[nodiscard]] inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

[[nodiscard]] inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kyt
