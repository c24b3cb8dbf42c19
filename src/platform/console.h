// The program's arguments and console: arguments and output in UTF-8, and
// which streams are terminals that redraw a line. One implementation per
// system (posix/console.cpp, win32/console.cpp).
#pragma once

#include <cstdio>

namespace kyt::platform {

// Call first in main. On Windows: the arguments as UTF-8 (argv is replaced
// by the program's own copy, which lives until exit) and UTF-8 output on the
// console, the console's own setting restored at exit. Elsewhere nothing.
void SetUpProcess(int* argc, char*** argv);

// Whether `stream` is a terminal that can redraw a line in place (carriage
// return and erase-to-end-of-line): a terminal other than TERM=dumb, or a
// Windows console that takes those sequences.
[[nodiscard]] bool IsLiveTerminal(std::FILE* stream);

}  // namespace kyt::platform
