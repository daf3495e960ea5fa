# Cross-compiles the 64-bit Windows console program with MinGW-w64; its
# tests run under wine.
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# A wine prefix of the build's own, made on first use.
set(EDGEBOOST_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${EDGEBOOST_WINEPREFIX} WINEDEBUG=-all /usr/lib/wine/wine64)
