// Writing a file that kytflash makes (the image of `convert`) without ever
// replacing or destroying what it did not make: the file appears whole or
// not at all, however the program ends, and nothing is left beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kyt::platform {

// Why an output is refused before anything is written, or kNone.
enum class OutputRefusal {
  kNone,
  kIsInput,         // the same file as the input (also through a link)
  kNotRegular,      // a device, FIFO, socket, folder or symbolic link
};

// Checks what `out` names now: nothing (it will be created) or a regular file
// that is not `input`. `input` is compared by the file it names, so a hard or
// symbolic link to it counts as the input. On kNotRegular, `*what` says
// what it is ("a device", "a FIFO", ...).
[[nodiscard]] OutputRefusal CheckOutput(const std::string& out, const std::string& input,
                                        std::string* what);

struct WriteOptions {
  // Make the file unnamed in its folder and link it in when complete
  // (O_TMPFILE). Off, or where the system cannot, a named temporary file is
  // used, removed again on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXFSZ.
  bool unnamedTemporary = true;
};

// Writes `data` to `out`, replacing a regular file there only once the new
// content is complete and on disk. On failure returns false with the
// system's reason in `*error` and leaves `out` as it was.
[[nodiscard]] bool WriteWholeFile(const std::string& out, std::span<const uint8_t> data,
                                  std::string* error, WriteOptions options = {});

}  // namespace kyt::platform
