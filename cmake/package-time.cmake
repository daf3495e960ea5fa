# Read by CPack as it makes each package, once the program is built. Each
# package installs the program, its man page and its own component of
# texts (cmake/packaging.cmake).
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(texts rpm)
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(texts debian)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_EDGEBOOST_BINARY_DIR};edgeboost;Unspecified;/;${CPACK_EDGEBOOST_BINARY_DIR};edgeboost;${texts};/")
endif()

# The Debian package depends on the C library alone, at the newest symbol
# version the program uses, as dpkg-shlibdeps would say, but for every
# architecture. Any other library the program needs fails the packaging.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND ${CPACK_EDGEBOOST_OBJDUMP} -p -T ${CPACK_EDGEBOOST_PROGRAM}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_EDGEBOOST_OBJDUMP} cannot read ${CPACK_EDGEBOOST_PROGRAM}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  foreach(entry ${needed})
    if(NOT entry MATCHES "NEEDED +(libc\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "the program needs more than the C library: ${entry}")
    endif()
  endforeach()
  string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${dump}")
  set(newest 0)
  foreach(version ${versions})
    string(REPLACE "GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
