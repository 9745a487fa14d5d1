# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread).
# Programs are linked statically so Wine, or a bare Windows, runs them without the mingw DLLs;
# CTest runs them through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OBLENTA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OBLENTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OBLENTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OBLENTA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OBLENTA_MINGW_TRIPLE})
# The Windows builds of Tcl/Tk, curl, ICU and libpsl (scripts/win32-deps prints their prefix).
if(OBLENTA_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OBLENTA_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine script takes the 32-bit loader when wine32 is installed too: 64-bit programs
# want the 64-bit one.
find_program(OBLENTA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT OBLENTA_WINE)
  find_program(OBLENTA_WINE NAMES wine64 wine)
endif()
if(OBLENTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBLENTA_WINE})
endif()
