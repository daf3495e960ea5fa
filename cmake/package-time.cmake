# Read by CPack as it makes each kind of package, once the build is done:
# which install components go in (each package's texts of its own kind, as
# cmake/packaging.cmake installs them), and for Debian the dependencies.
# The Python module's package is Debian's alone, where the build has one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL tool tool_deb libs libs_deb dev dev_deb edgeboost_libs edgeboost_libs_deb edgeboost_dev
      edgeboost_dev_deb)
  if(CPACK_EDGEBOOST_PYTHON_MODULE)
    list(APPEND CPACK_COMPONENTS_ALL python python_deb)
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL tool tool_rpm libs libs_rpm dev edgeboost_libs edgeboost_libs_rpm edgeboost_dev)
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
    elseif(entry MATCHES "NEEDED +libedgeboost\\.so\\.${CPACK_EDGEBOOST_LIBRARY_SOVERSION}$")
      list(APPEND depends "libedgeboost${CPACK_EDGEBOOST_LIBRARY_SOVERSION} (>= ${CPACK_PACKAGE_VERSION})")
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
  debian_depends(${CPACK_EDGEBOOST_BINARY_DIR}/libedgeboost/libedgeboost.so.${CPACK_EDGEBOOST_LIBRARY_SOVERSION}
                 CPACK_DEBIAN_ENHANCEMENT_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_ENHANCEMENT_DEVELOPMENT_PACKAGE_DEPENDS
      "libedgeboost${CPACK_EDGEBOOST_LIBRARY_SOVERSION} (= ${CPACK_PACKAGE_VERSION}), libgraymap-dev (= ${CPACK_PACKAGE_VERSION})")
  # The module is for the one Python it was built against.
  if(CPACK_EDGEBOOST_PYTHON_MODULE)
    debian_depends(${CPACK_EDGEBOOST_PYTHON_MODULE} python_depends)
    string(REGEX MATCH "^[0-9]+" python_major "${CPACK_EDGEBOOST_PYTHON_VERSION}")
    string(REGEX MATCH "[0-9]+$" python_minor "${CPACK_EDGEBOOST_PYTHON_VERSION}")
    math(EXPR python_next "${python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "${python_depends}, python3 (>= ${CPACK_EDGEBOOST_PYTHON_VERSION}), python3 (<< ${python_major}.${python_next})")
  endif()
endif()
