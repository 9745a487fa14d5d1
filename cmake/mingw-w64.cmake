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
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(OBLENTA_WINE NAMES wine wine64)
if(OBLENTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBLENTA_WINE})
endif()
