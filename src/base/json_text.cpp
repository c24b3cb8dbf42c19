/*
 * Turns untrusted text and numbers into output that cannot break the line or document it is
 * printed in. JsonString and PlainText walk their input the same way: bytes below 0x80 go through
 * a switch of escapes, and higher bytes go to Utf8SequenceLength, which says how many bytes to
 * copy unchanged or that the byte is invalid. They differ in what replaces a bad byte, and
 * PlainText also escapes the C1 controls. JsonNumber stands apart and shares no state with them.
 */
#include "base/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kyt {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  std::size_t n = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above lie past U+10FFFF, so
  // none of them is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  // The first byte alone does not rule out every bad value: E0 80 80 decodes to 0, an overlong
  // form, and ED A0 80 to the surrogate U+D800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

void AppendHexEscape(std::string& out, uint8_t byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", byte);
  out += buf;
}

}  // namespace

std::string JsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  // to_chars never looks at the locale, unlike printf's %f.
  char text[400];
  // The largest double has 309 digits before the point; with a sign, the point and 17 decimals
  // that makes 328 characters, so 400 are enough.
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, std::clamp(decimals, 0, 17));
  return r.ec == std::errc{} ? std::string(text, r.ptr) : "null";
}

std::string PlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<uint8_t>(text[i]);
    if (u >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text, i);
      // U+0080-U+009F are C2 80-C2 9F: terminals may act on them.
      const bool c1 = n == 2 && u == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
      if (n == 0 || c1) {
        // An invalid byte is escaped alone, so the next byte is tried as a new start: C3 41 gives
        // \xc3 and then A. A C1 control is a valid pair and is escaped as both its bytes.
        const std::size_t count = c1 ? 2 : 1;
        for (std::size_t k = 0; k < count; ++k) AppendHexEscape(out, static_cast<uint8_t>(text[i + k]));
        i += count;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (text[i]) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          AppendHexEscape(out, u);
        } else {
          out += text[i];
        }
    }
    ++i;
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<uint8_t>(c);
    if (u >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace kyt
