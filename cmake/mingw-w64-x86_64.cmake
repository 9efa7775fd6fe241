# SPDX-License-Identifier: MIT
# Cross-compiling the Windows programs on Debian with MinGW-w64 (the posix
# thread model, which the C++ library's threads and mutexes need); the tests
# run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian's wine64 package puts its loader outside PATH, beside its
# wineserver: in /usr/lib/wine up to Debian 13, in the multiarch folder
# after it, where /usr/bin/wine64 is a script that starts it.
find_program(KWADREL_WINE NAMES wine64 wine NAMES_PER_DIR
             HINTS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_CMAKE_FIND_ROOT_PATH)
if(KWADREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWADREL_WINE})
endif()
