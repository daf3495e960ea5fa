# What the MinGW-w64 toolchain files share; they set MINGW_TRIPLET, the
# processor and the wine loader that runs the tests first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run in one wine prefix for both Windows builds, made once by
# tests/wine-setup, with neither the .NET nor the HTML runtime in it.
#
# Wine's 32-bit programs, the PE32 one and those that make the prefix, run
# under qemu-i386 where the machine cannot run 32-bit code. There wine needs
# the guest's address space reserved up to past its own reservations, which
# end at 0x82000000, or it fails to map its shared user data. qemu 7.2 scans
# that space page by page at every mmap, so a start costs time in proportion
# to it (CONTRIBUTING.md gives one machine's figures).
set(EDGEBOOST_WINEPREFIX ${CMAKE_SOURCE_DIR}/build-wineprefix CACHE PATH "The wine prefix the Windows builds' tests run in")
set(EDGEBOOST_WINE_ENVIRONMENT WINEPREFIX=${EDGEBOOST_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    QEMU_RESERVED_VA=0x88000000)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${EDGEBOOST_WINE_ENVIRONMENT} ${EDGEBOOST_WINE_LOADER})
