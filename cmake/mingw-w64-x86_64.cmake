# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs are linked statically, so they need no MinGW DLLs next to them.
# When Wine is installed it becomes the emulator: test discovery and CTest
# run the test programs through it, quietly, in a throwaway Wine prefix
# inside the build directory (tools/test-windows.sh keeps its wineserver running).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NEBCSV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NEBCSV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NEBCSV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NEBCSV_MINGW_PREFIX}-windres)

# Libraries and headers only from the cross environment, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${NEBCSV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Headers-only libraries are the same for every target: the host's package
# config is taken (src/CMakeLists.txt keeps /usr/include out of the build).
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "nlohmann-json's CMake config")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(NEBCSV_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(NEBCSV_WINE)
  set(NEBCSV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix of the test runs")
  # No display is needed for console programs; the overrides keep Wine from
  # offering its .NET and HTML engine installers when the prefix is made.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${NEBCSV_WINEPREFIX} WINEDEBUG=-all
                                    WINEDLLOVERRIDES=mscoree,mshtml= ${NEBCSV_WINE})
endif()
