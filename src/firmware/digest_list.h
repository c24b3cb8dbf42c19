// The released firmware files' SHA-256 digests, in a list beside them in the
// form `sha256sum` writes: one "DIGEST  NAME" or "DIGEST *NAME" a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {

// The list's name in a firmware folder.
inline constexpr const char* DIGEST_LIST_NAME = "SHA256SUMS";
// The most bytes a list may have; a longer one is refused unread.
inline constexpr std::size_t DIGEST_LIST_MAX = 1024 * 1024;

struct ListedDigest {
  std::string digest;  // 64 lowercase hex digits
  std::string name;    // as the list gives it, "./" dropped
};

// Whether `text` is a SHA-256 digest: 64 hex digits of either case. The
// digest in lowercase in *digest.
[[nodiscard]] bool ParseSha256Hex(std::string_view text, std::string* digest);

// Reads a whole list. Lines end with LF or CR LF; the last may end without.
// False for anything else than the two line forms (an empty line, a digest
// that is not 64 hex digits, one space alone, no name, an escaped name, a
// NUL, one name listed twice with two digests), with the line and what is
// wrong there in *problem ("line 3: ...").
[[nodiscard]] bool ParseDigestList(std::string_view text, std::vector<ListedDigest>* list,
                                   std::string* problem);

// The digest listed for `name` (a file name without folder), or null.
[[nodiscard]] const ListedDigest* FindListed(const std::vector<ListedDigest>& list, std::string_view name);

}  // namespace kyt
