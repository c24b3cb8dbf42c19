// An independent model of what loading a firmware text must give, written
// from the file format's rules rather than from the decoder's state machine:
// records are found by their ':', with only blank text between them, and
// read as whole fields; every written byte remembers the line that wrote it.
// The loader fuzz target compares the real loader with it on every input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/image_loader.h"

namespace kyt::fuzz {

struct ReferenceLoad {
  LoadResult result = LoadResult::kOk;
  std::vector<uint8_t> bytes;  // the image served; empty after any failure
  uint32_t baseAddress = 0;
  uint32_t bootVersion = 0;
  uint32_t appVersion = 0;
  bool bootAreaCut = false;
  uint32_t failureLine = 0;   // the line the text was refused at; 0 when not at a line
  uint32_t clashAddress = 0;  // kOverlap: the address given different bytes,
  uint32_t earlierLine = 0;   // and the line that wrote it before
};

namespace detail {

inline int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the characters of one record after its ':' in order. A character that
// is not a hex digit is a bad line; running out of text first means the file
// has no end record.
class RecordReader {
 public:
  RecordReader(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  // nullopt with *status set when the byte cannot be read.
  std::optional<uint8_t> Byte(LoadResult* status) {
    int v[2];
    for (int& d : v) {
      if (pos_ >= text_.size()) {
        *status = LoadResult::kNoEndRecord;
        return std::nullopt;
      }
      d = DigitOf(text_[pos_++]);
      if (d < 0) {
        *status = LoadResult::kBadLine;
        return std::nullopt;
      }
    }
    return static_cast<uint8_t>(v[0] * 16 + v[1]);
  }

  // After the checksum: "\n" or "\r\n".
  bool LineEnd(LoadResult* status) {
    if (pos_ >= text_.size()) {
      *status = LoadResult::kNoEndRecord;
      return false;
    }
    const char c = text_[pos_++];
    if (c == '\n') return true;
    if (c != '\r') {
      *status = LoadResult::kBadLine;
      return false;
    }
    if (pos_ >= text_.size()) {
      *status = LoadResult::kNoEndRecord;
      return false;
    }
    if (text_[pos_++] != '\n') {
      *status = LoadResult::kBadLine;
      return false;
    }
    return true;
  }

  [[nodiscard]] std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// What may stand between records.
inline bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\0'; }

inline uint32_t WordOr0xFF(const std::vector<uint8_t>& b, uint64_t at) {
  uint32_t w = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const uint32_t byte = at + k < b.size() ? b[at + k] : 0xFF;
    w |= byte << (8 * k);
  }
  return w;
}

}  // namespace detail

inline ReferenceLoad ReferenceLoadText(std::string_view text) {
  // Cut, the text does not end where the file does.
  const bool wholeFile = text.size() <= IMAGE_CAPACITY;
  if (!wholeFile) text = text.substr(0, IMAGE_CAPACITY);
  ReferenceLoad out;
  std::vector<uint8_t> image;
  bool baseSeen = false;
  uint32_t extended = 0;
  std::size_t pos = 0;
  bool ended = false;

  auto fail = [&](LoadResult r) {
    out.result = r;
    out.bytes.clear();
    return out;
  };
  // Lines are counted by their line feeds.
  std::size_t counted = 0;
  uint32_t line = 1;
  auto lineAt = [&](std::size_t at) {
    line += static_cast<uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                             text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    return line;
  };
  auto failAt = [&](LoadResult r, std::size_t at) {
    out.failureLine = lineAt(at);
    return fail(r);
  };

  // A UTF-8 byte-order mark may open the text. Part of one is a bad line,
  // unless the text ends within it: then it is merely unfinished.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::size_t markBytes = 0;
  while (markBytes < kMark.size() && markBytes < text.size() && text[markBytes] == kMark[markBytes]) {
    ++markBytes;
  }
  if (markBytes == kMark.size()) {
    pos = markBytes;
  } else if (markBytes > 0) {
    if (markBytes == text.size()) return fail(LoadResult::kNoEndRecord);
    return failAt(LoadResult::kBadLine, markBytes);
  }

  bool dataSeen = false;
  std::unordered_map<uint64_t, uint32_t> writer;  // image offset -> the last line that wrote it
  while (!ended) {
    // Outside a record only blank text may stand.
    while (pos < text.size() && detail::IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    if (text[pos] != ':') return failAt(LoadResult::kBadLine, pos);
    const std::size_t colon = pos;
    detail::RecordReader rd(text, colon + 1);
    LoadResult status = LoadResult::kOk;
    // A bad character or line end lies on the record's line: a line feed
    // before the end of the record is itself the bad character.
    auto refuse = [&](LoadResult r) { return r == LoadResult::kNoEndRecord ? fail(r) : failAt(r, colon); };
    std::vector<uint8_t> fields;  // count, address hi, address lo, type, data..., checksum
    auto count = rd.Byte(&status);
    if (!count) return refuse(status);
    fields.push_back(*count);
    for (unsigned i = 0; i < 3u + *count + 1u; ++i) {
      auto b = rd.Byte(&status);
      if (!b) return refuse(status);
      fields.push_back(*b);
    }
    // An end-of-file record at the very end of the file needs no line end
    // (nor more than the CR of one).
    const std::size_t after = rd.pos();
    const bool lastEnd = wholeFile && fields[3] == 1 &&
                         (after == text.size() || (after + 1 == text.size() && text[after] == '\r'));
    if (!lastEnd && !rd.LineEnd(&status)) return refuse(status);
    unsigned sum = 0;
    for (uint8_t f : fields) sum += f;
    if ((sum & 0xFF) != 0) return failAt(LoadResult::kBadChecksum, colon);
    pos = lastEnd ? text.size() : rd.pos();

    const uint16_t address = static_cast<uint16_t>(fields[1] << 8 | fields[2]);
    const uint8_t type = fields[3];
    const uint8_t* data = fields.data() + 4;
    switch (type) {
      case 0: {
        dataSeen = true;
        const uint32_t distance = extended - (baseSeen ? out.baseAddress : 0);
        const uint64_t offset = uint64_t{distance} + address;
        if (offset + *count > IMAGE_CAPACITY) return failAt(LoadResult::kOutsideBuffer, colon);
        const uint32_t here = lineAt(colon);
        for (unsigned k = 0; k < *count; ++k) {
          const auto before = writer.find(offset + k);
          if (before != writer.end() && image[offset + k] != data[k]) {
            out.clashAddress = static_cast<uint32_t>(out.baseAddress + offset + k);
            out.earlierLine = before->second;
            return failAt(LoadResult::kOverlap, colon);
          }
        }
        if (offset + *count > image.size()) image.resize(offset + *count, 0xFF);
        for (unsigned k = 0; k < *count; ++k) {
          image[offset + k] = data[k];
          writer[offset + k] = here;
        }
        break;
      }
      case 1:
        ended = true;
        break;
      case 3:
      case 5:
        // Start addresses: nothing about where data lie.
        break;
      case 4:
        if (*count != 2) return failAt(LoadResult::kBadLine, colon);
        extended = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
        if (!baseSeen) {
          // Data before it lie at their 16-bit addresses: below a base above 0.
          if (dataSeen && extended != 0) return failAt(LoadResult::kOutsideBuffer, colon);
          out.baseAddress = extended;
          baseSeen = true;
        }
        break;
      default:
        // Extended segment addresses (02) and unknown types.
        return failAt(LoadResult::kBadLine, colon);
    }
  }

  if (!ended) {
    // Unfinished: nothing is served, whatever the base.
    return fail(LoadResult::kNoEndRecord);
  }
  for (uint64_t i = 0; i + 4 <= image.size(); i += 4) {
    const uint32_t w = detail::WordOr0xFF(image, i);
    const uint32_t tail = detail::WordOr0xFF(image, i + 8);
    if (w == BOOT_VERSION_HEAD && tail == BOOT_VERSION_TAIL) out.bootVersion = detail::WordOr0xFF(image, i + 4);
    if (w == APP_VERSION_HEAD && tail == APP_VERSION_TAIL) out.appVersion = detail::WordOr0xFF(image, i + 4);
  }
  if (out.baseAddress == BOOT_AREA_BASE) {
    if (image.size() < BOOT_AREA_SIZE) return fail(LoadResult::kWrongFirmware);
    image.erase(image.begin(), image.begin() + BOOT_AREA_SIZE);
    out.bootAreaCut = true;
  }
  out.bytes = std::move(image);
  out.result = LoadResult::kOk;
  return out;
}

}  // namespace kyt::fuzz
