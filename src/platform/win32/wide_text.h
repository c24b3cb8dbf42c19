// UTF-8 inside the program, UTF-16 at every Windows call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kyt::platform {

// UTF-16 of UTF-8 `text`; invalid sequences become U+FFFD.
[[nodiscard]] std::wstring Widen(std::string_view text);
// UTF-8 of UTF-16 `text`; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string Narrow(std::wstring_view text);
// The system's message for error `code` (a GetLastError value), in UTF-8,
// without the trailing line end; "error <code>" when it has none.
[[nodiscard]] std::string SystemErrorText(DWORD code);

}  // namespace kyt::platform
