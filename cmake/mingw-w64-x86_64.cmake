# Cross-builds the Windows edition on Debian with mingw-w64 (the "posix"
# thread model, for std::thread):
#   cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Programs are linked statically, so each .exe runs on a plain Windows with
# nothing installed. Tests run under wine when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KYT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KYT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KYT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KYT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KYT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs through wine (scripts/build-windows.sh sets
# up a private prefix for them).
find_program(KYT_WINE NAMES wine wine64)
if(KYT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KYT_WINE})
endif()
