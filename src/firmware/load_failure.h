// What the loader says when it refuses a text: the log lines of a refusal
// and the English reasons for a command line (LoadResultName is in
// image_loader.h).
#pragma once

#include <string>

#include "firmware/hex_decoder.h"

namespace kyt {

// The log lines of a line that cannot be read and of a checksum that does
// not hold.
inline constexpr const char* kMsgBadLine = "ERROR:Unavailable line";
inline constexpr const char* kMsgBadChecksum = "ERROR:check sum error";

// printf into a std::string, for a reason (at most 255 characters). The
// formats are checked where the compiler's printf is the C library's (not on
// mingw, whose checker may take the system's older printf).
#if defined(__MINGW32__)
std::string FormatReason(const char* format, ...);
#else
[[gnu::format(printf, 1, 2)]] std::string FormatReason(const char* format, ...);
#endif

// What is wrong with a line that the decoder refused: `r` and the fault it
// recorded.
[[nodiscard]] std::string DecoderFault(HexResult r, const HexFault& f);

}  // namespace kyt
