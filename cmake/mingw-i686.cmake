# Cross-compiles the 32-bit Windows console program with MinGW-w64; its
# tests run under wine's 32-bit loader, itself under qemu-i386 where the
# machine cannot run 32-bit code (tests/register-qemu-i386).
set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EDGEBOOST_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
