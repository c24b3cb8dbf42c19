# Fails when a source file includes across the layers the wrong way. The
# layers, bottom to top: the platform (src/platform: the small headers in
# its top folder, one implementation per system below it); the core
# (common, firmware, protocol, serial, dialog, base), which builds on every
# system; the front ends (app, win, cli, devsim), which never include one
# another.
#   - platform/*.h: the C++ standard library and platform/*.h only;
#   - platform/<system>/: any system header, and platform/ headers only;
#   - the core: the standard library, the core's headers and platform/*.h
#     (never a system's folder of the platform);
#   - cli/ and app/: no system header (Qt's in app/), and no system's folder
#     of the platform;
#   - every front end: nothing of another front end.
#   cmake -DROOT=path/to/src -DSTAMP=out.stamp -P CheckLayerIncludes.cmake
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
set(core_layers common firmware protocol serial dialog base)
set(front_ends app win cli devsim)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayerIncludes.cmake: -DROOT=<src folder> is needed")
endif()
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp" "${ROOT}/*.c")
set(bad "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  get_filename_component(name "${file}" NAME)
  get_filename_component(folder "${file}" DIRECTORY)
  set(kind "")
  if(layer STREQUAL "platform")
    if(folder STREQUAL "platform")
      set(kind platform_api)
    else()
      set(kind platform_system)
    endif()
  elseif(layer IN_LIST core_layers)
    set(kind core)
  elseif(layer IN_LIST front_ends)
    set(kind front_end)
  else()
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*$" "\\1" quote "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*$" "\\2" header "${line}")
    if(quote STREQUAL "<")
      if(header IN_LIST standard)
        continue()
      endif()
      set(why "")
      if(kind STREQUAL "platform_api" OR kind STREQUAL "core")
        set(why "a header from outside the C++ standard library; what the program needs of the system goes through src/platform/")
      elseif(layer STREQUAL "cli")
        set(why "a system header in kytflash; what it needs of the system goes through src/platform/")
      elseif(layer STREQUAL "app" AND NOT header MATCHES "^Q")
        set(why "a system header in the Qt window; what it needs of the system goes through src/platform/")
      endif()
      if(why)
        string(APPEND bad "  ${file}: <${header}>: ${why}\n")
      endif()
      continue()
    endif()
    # A header of the program's own: "folder/name.h"; one without a folder
    # is made by the build (kyt_version.h) or sits beside its user.
    if(NOT header MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${header}")
    get_filename_component(target_folder "${header}" DIRECTORY)
    set(why "")
    if(kind STREQUAL "platform_api")
      if(NOT target_folder STREQUAL "platform")
        set(why "the platform's headers include only each other")
      endif()
    elseif(kind STREQUAL "platform_system")
      if(NOT target STREQUAL "platform")
        set(why "the platform includes nothing above it")
      endif()
    elseif(kind STREQUAL "core")
      if(target STREQUAL "platform")
        if(NOT target_folder STREQUAL "platform")
          set(why "the core uses the platform's headers, not one system's")
        endif()
      elseif(NOT target IN_LIST core_layers)
        set(why "the core includes nothing above it")
      endif()
    elseif(kind STREQUAL "front_end")
      if(target IN_LIST front_ends AND NOT target STREQUAL layer)
        set(why "a front end includes no other front end")
      elseif(target_folder MATCHES "^platform/" AND (layer STREQUAL "cli" OR layer STREQUAL "app"))
        set(why "kytflash and the Qt window use the platform's headers, not one system's")
      endif()
    endif()
    if(why)
      string(APPEND bad "  ${file}: \"${header}\": ${why}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes that cross the layers the wrong way:\n${bad}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
