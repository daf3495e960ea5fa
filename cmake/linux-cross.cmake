# What the cross-compiling Linux toolchain files share: Debian's cross
# compiler for LINUX_TRIPLET, its libraries as the sysroot, and qemu-user
# to run the tests. The toolchain files set LINUX_TRIPLET, the processor and
# QEMU_PROGRAM first.
#
# The programs are linked statically, so that qemu needs no copy of the
# target's shared libraries: with one (-L), a fork inside qemu-i386 hangs,
# and the death tests fork. A release build says how it links instead
# (EDGEBOOST_LINKAGE).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT EDGEBOOST_LINKAGE)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM})
