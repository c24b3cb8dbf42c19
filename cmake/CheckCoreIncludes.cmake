# Fails when a file of the core includes anything but the C++ standard
# library and the program's own headers: the core builds on every system,
# so no operating-system or Qt header may reach it.
#   cmake -DFILES="a.cpp|b.h" -DSTAMP=out.stamp -P CheckCoreIncludes.cmake
cmake_minimum_required(VERSION 3.25)
set(standard
  algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
  concepts condition_variable coroutine deque exception execution expected filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
  iterator latch limits list locale map memory memory_resource mutex new numbers numeric
  optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)
string(REPLACE "|" ";" FILES "${FILES}")
set(bad "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" header "${line}")
    if(NOT header IN_LIST standard)
      string(APPEND bad "  ${file}: <${header}>\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "The core includes headers from outside the C++ standard library; "
                      "what it needs of the system goes through src/platform/:\n${bad}")
endif()
file(TOUCH "${STAMP}")
