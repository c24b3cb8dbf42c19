// Intel HEX writer: the text that the decoder reads, for the sample firmware
// folder and for round trips through the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kyt {

// One record, ":LLAAAATT<data>CC" followed by `lineEnd`.
// REQUIRES: data.size() <= 255.
[[nodiscard]] std::string HexRecordText(uint16_t address, uint8_t type, std::span<const uint8_t> data,
                                        std::string_view lineEnd = "\r\n");

// A whole file for `image` placed at `base`: an extended linear address
// record wherever the upper 16 bits of the address change, `perRecord` data
// bytes per record (1-255, a record never crosses 64 KiB), and the
// end-of-file record.
[[nodiscard]] std::string HexFileText(uint32_t base, std::span<const uint8_t> image, std::size_t perRecord = 16,
                                      std::string_view lineEnd = "\r\n");

}  // namespace kyt
