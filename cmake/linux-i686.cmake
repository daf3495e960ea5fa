# Builds for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, so that the
# 32-bit arithmetic is tested here; the programs run under qemu-i386.
set(LINUX_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QEMU_PROGRAM qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
