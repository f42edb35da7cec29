# Cross-build for 64-bit Windows with Debian's mingw-w64, run under Wine.
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The -posix compilers: the plain ones use the win32 thread model, which has no
# std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(T42RM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${T42RM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${T42RM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${T42RM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${T42RM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: no libstdc++, libgcc or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and gtest_discover_tests) run under Wine, through a wrapper
# that runs a program again when Wine failed to start it.
find_program(T42RM_WINE NAMES wine wine64)
if(T42RM_WINE)
  get_filename_component(T42RM_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${T42RM_WINE_RUN} ${T42RM_WINE})
endif()
