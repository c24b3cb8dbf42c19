/*
 * Parses the text of a digest list and looks names up in it. The text is cut into lines, each is
 * checked from left to right into a digest and a name, and the entry joins the list unless its
 * name is there already. The first bad line ends the reading, and the entries before it stay in
 * the list.
 */
#include "firmware/digest_list.h"

#include <utility>

namespace kyt {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops each leading "./", so "././a.hex" gives "a.hex"; a bare "./" is kept, so the name never
// becomes empty here.
std::string_view WithoutDotSlash(std::string_view name) {
  while (name.size() > 2 && name.substr(0, 2) == "./") name.remove_prefix(2);
  return name;
}

// One line without its line end; false with what is wrong in *problem.
bool ParseLine(std::string_view line, ListedDigest* entry, std::string* problem) {
  if (line.empty()) {
    *problem = "an empty line";
    return false;
  }
  if (line.front() == '\\') {
    *problem = "an escaped name (a name with a backslash or a line feed) is not supported";
    return false;
  }
  std::size_t digits = 0;
  while (digits < line.size() && HexValue(line[digits]) >= 0) ++digits;
  // The count covers the whole run of hex digits, so 65 of them are refused instead of being cut
  // to 64.
  if (digits != 64 || !ParseSha256Hex(line.substr(0, 64), &entry->digest)) {
    *problem = digits == 0 ? "no digest at the start of the line"
                           : "the digest has " + std::to_string(digits) + " hex digits (it takes 64)";
    return false;
  }
  if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
    *problem = "the digest must be followed by two spaces, or a space and '*', then the file's name";
    return false;
  }
  const std::string_view name = line.substr(66);
  if (name.empty()) {
    *problem = "no file name after the digest";
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    *problem = "a NUL byte in the file name";
    return false;
  }
  entry->name = std::string(WithoutDotSlash(name));
  return true;
}

}  // namespace

bool ParseSha256Hex(std::string_view text, std::string* digest) {
  if (text.size() != 64) return false;
  std::string lower(64, '0');
  for (std::size_t i = 0; i < 64; ++i) {
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    lower[i] = "0123456789abcdef"[v];
  }
  *digest = std::move(lower);
  return true;
}

bool ParseDigestList(std::string_view text, std::vector<ListedDigest>* list, std::string* problem) {
  list->clear();
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // With no line feed left, lf + 1 would wrap to 0 and the loop would never end, so the whole
    // rest is dropped.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ListedDigest entry;
    std::string what;
    if (!ParseLine(line, &entry, &what)) {
      *problem = "line " + std::to_string(lineNumber) + ": " + what;
      return false;
    }
    // Both sides have lost their "./" and hold lowercase digests, so "./a.hex" repeats "a.hex"
    // even when the letter case of the digest differs.
    if (const ListedDigest* before = FindListed(*list, entry.name)) {
      if (before->digest != entry.digest) {
        *problem = "line " + std::to_string(lineNumber) + ": " + entry.name +
                   " is listed before with another digest";
        return false;
      }
      continue;
    }
    list->push_back(std::move(entry));
  }
  return true;
}

// The result points into `list` and holds only until the list changes.
const ListedDigest* FindListed(const std::vector<ListedDigest>& list, std::string_view name) {
  for (const ListedDigest& entry : list) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace kyt
