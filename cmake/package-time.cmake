# Read by CPack as it makes each kind of package, once the build is done:
# which install components go in (each package's texts of its own kind, as
# cmake/packaging.cmake installs them), and for Debian the dependencies.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL tool tool_deb libs libs_deb dev dev_deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL tool tool_rpm libs libs_rpm dev)
endif()

# Each Debian package depends on the libraries its program or library
# needs, as dpkg-shlibdeps would say, but for every architecture: the C
# library at the newest symbol version used, and graymap's own shared
# library. Any other library fails the packaging. The development package
# needs the shared library of its own version.
function(debian_depends binary variable)
  execute_process(COMMAND ${CPACK_EDGEBOOST_OBJDUMP} -p -T ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_EDGEBOOST_OBJDUMP} cannot read ${binary}")
  endif()
  set(depends "")
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  foreach(entry ${needed})
    if(entry MATCHES "NEEDED +libgraymap\\.so\\.${CPACK_EDGEBOOST_SOVERSION}$")
      list(APPEND depends "libgraymap${CPACK_EDGEBOOST_SOVERSION} (>= ${CPACK_PACKAGE_VERSION})")
    elseif(NOT entry MATCHES "NEEDED +(libc\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "${binary} needs more than the C library and graymap's: ${entry}")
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
  list(PREPEND depends "libc6 (>= ${newest})")
  list(JOIN depends ", " depends)
  set(${variable} "${depends}" PARENT_SCOPE)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's own summary, the first line of its description, and no
  # other put before it.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  debian_depends(${CPACK_EDGEBOOST_BINARY_DIR}/edgeboost CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS)
  debian_depends(${CPACK_EDGEBOOST_BINARY_DIR}/graymap/libgraymap.so.${CPACK_EDGEBOOST_SOVERSION}
                 CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libgraymap${CPACK_EDGEBOOST_SOVERSION} (= ${CPACK_PACKAGE_VERSION})")
endif()
