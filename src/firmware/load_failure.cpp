/*
 * Puts the loader's results and the decoder's faults into English. LoadResultName gives a fixed
 * phrase for each result, while DecoderFault builds its phrase through FormatReason from the two
 * checksums or the character at fault. That phrase names no line: LoadRun::Fail puts "line N: " in
 * front of it.
 */
#include "firmware/load_failure.h"

#include <cstdarg>
#include <cstdio>

#include "firmware/image_loader.h"

namespace kyt {

const char* LoadResultName(LoadResult r) {
  switch (r) {
    case LoadResult::kOk: return "ok";
    case LoadResult::kBadIndex: return "no such firmware entry";
    case LoadResult::kOpenFailed: return "the file cannot be opened";
    case LoadResult::kWrongFirmware: return "wrong firmware: shorter than its boot area";
    case LoadResult::kBadLine: return "bad line in the HEX file";
    case LoadResult::kBadChecksum: return "record checksum error in the HEX file";
    case LoadResult::kOutsideBuffer: return "a record lies outside the 10 MiB image";
    case LoadResult::kNoEndRecord: return "no end-of-file record in the HEX file";
    case LoadResult::kOverlap: return "two records give one address different bytes";
    case LoadResult::kFileCheckFailed: return "the file's SHA-256 is not the one required";
  }
  // Reached only by a value that is no enumerator, such as one cast from an int; without a default
  // case, a compiler can warn of a result added without its text.
  return "unknown";
}

std::string FormatReason(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

namespace {

// A character of the file as a user can read it, whatever it is.
std::string CharacterName(unsigned char c) {
  switch (c) {
    case ' ': return "a space";
    case '\t': return "a tab";
    case '\r': return "a carriage return";
    case '\n': return "a line feed";
    default: break;
  }
  // Only visible ASCII is quoted as it is; a control or non-ASCII byte such as 0xE9 comes out as
  // "byte 0xE9".
  if (c > 0x20 && c < 0x7F) return FormatReason("'%c'", c);
  return FormatReason("byte 0x%02X", c);
}

}  // namespace

std::string DecoderFault(HexResult r, const HexFault& f) {
  if (r == HEX_BAD_CHECKSUM) {
    return FormatReason("the record's checksum is 0x%02X where its bytes need 0x%02X", f.checksumGiven,
                        f.checksumNeeded);
  }
  // The kind of fault is looked at only after the checksum and line-end results, which are told
  // apart by `r` alone.
  if (r == HEX_BAD_LINE_END) return CharacterName(f.character) + " after the checksum where the line should end";
  switch (f.kind) {
    case HexCharFault::kPartByteOrderMark:
      return "the text starts with part of a byte-order mark";
    case HexCharFault::kOutsideRecord:
      return CharacterName(f.character) + " outside a record (a record starts with ':')";
    case HexCharFault::kNotHexDigit:
      break;
  }
  // A line end where a digit was due means a record cut short, which says more than the
  // character's name.
  if (f.character == '\r' || f.character == '\n') return "the record ends before its checksum";
  return CharacterName(f.character) + " in a record, where only hex digits may stand";
}

}  // namespace kyt
