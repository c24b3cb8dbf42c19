# Fails when a source file includes across the layers the wrong way. The
# layers, bottom to top, each including only itself and what is below it:
#   base      UTF-8, JSON text, hashes, the texts, the clock interface, the
#             log: the C++ standard library only;
#   platform  every operating-system service: platform/*.h in the standard
#             library's types (and base's); one implementation per system in
#             platform/<system>/, the only place for a system header;
#   firmware  HEX files, images, the catalogue and the fetch;
#   serial    the serial link seam, port discovery and its adapters;
#   protocol  frames, the receiver, the upgrade procedure, the host run and
#             its record (over firmware and serial);
#   dialog    the dialog logic shared by both windows;
#   front ends app (Qt), win (Win32), cli (kytflash), devsim, which never
#             include one another. Only win/ (the Win32 window) names
#             system headers; app/ names Qt's. Above the platform's top
#             folder only win/ reaches into platform/<system>/.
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
# What each layer may include of the program's own folders, besides itself.
set(below_base "")
set(below_platform base)
set(below_firmware base platform)
set(below_serial base platform)
set(below_protocol base platform firmware serial)
set(below_dialog base platform firmware serial protocol)
set(below_front_end base platform firmware serial protocol dialog)
set(core_layers base firmware serial protocol dialog)
set(front_ends app win cli devsim)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayerIncludes.cmake: -DROOT=<src folder> is needed")
endif()
# A relative folder is taken from where the check runs; every path below is
# made from this absolute one, so that each file's first folder names its layer.
file(REAL_PATH "${ROOT}" ROOT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckLayerIncludes.cmake: ROOT ${ROOT} is not a folder")
endif()
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp" "${ROOT}/*.c")
set(bad "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  get_filename_component(name "${file}" NAME)
  get_filename_component(folder "${file}" DIRECTORY)
  if(layer STREQUAL "platform")
    if(folder STREQUAL "platform")
      set(kind platform_api)
    else()
      set(kind platform_system)
    endif()
    set(allowed ${below_platform})
  elseif(layer IN_LIST core_layers)
    set(kind core)
    set(allowed ${below_${layer}})
  elseif(layer IN_LIST front_ends)
    set(kind front_end)
    set(allowed ${below_front_end})
  else()
    continue()
  endif()
  # The Win32 window reaches into the system's folder of the platform;
  # nothing else above the platform does.
  set(system_code FALSE)
  if(layer STREQUAL "win")
    set(system_code TRUE)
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
      elseif(layer STREQUAL "app" AND NOT header MATCHES "^Q")
        set(why "a system header in the Qt window; what it needs of the system goes through src/platform/")
      elseif(layer STREQUAL "cli")
        set(why "a system header in kytflash; what it needs of the system goes through src/platform/")
      elseif(layer STREQUAL "devsim")
        set(why "a system header in kyt-devsim; what it needs of the system goes through src/platform/")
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
    if(target STREQUAL layer)
      if(kind STREQUAL "platform_api" AND NOT target_folder STREQUAL "platform")
        set(why "the platform's headers name no one system's")
      endif()
    elseif(NOT target IN_LIST allowed)
      if(target IN_LIST front_ends AND layer IN_LIST front_ends)
        set(why "a front end includes no other front end")
      elseif(kind STREQUAL "platform_api" OR kind STREQUAL "platform_system")
        set(why "the platform includes nothing above it but base/")
      else()
        set(why "${layer}/ includes only ${allowed} below it")
      endif()
    elseif(target STREQUAL "platform" AND NOT target_folder STREQUAL "platform" AND NOT system_code)
      set(why "above the platform, its headers are used, not one system's")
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
