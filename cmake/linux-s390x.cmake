# Builds for IBM Z Linux with Debian's g++-s390x-linux-gnu: a big-endian
# target, where any dependence on the host's byte order shows. The programs
# run under qemu-s390x.
set(LINUX_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QEMU_PROGRAM qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
