# What is installed beside the programs and libraries, and the packages
# CPack makes on Linux: Debian's edgeboost, libgraymap1, libgraymap-dev,
# libedgeboost1, libedgeboost-dev and python3-edgeboost ((cd build && cpack
# -G DEB)), or the RPMs edgeboost, graymap-libs, graymap-devel,
# edgeboost-libs and edgeboost-devel (-G RPM), one for each group of install
# components below.
# tools/release makes them all, reproducibly, and its own archives of the
# installed files, the Windows ZIPs among them.
# Where the project lives, which the release names (tools/release passes
# EDGEBOOST_HOME on): the packages' home page, and where the man page says to
# report faults.
set(EDGEBOOST_HOME "" CACHE STRING "The project's home page, where faults are reported, as the release names it")
if(EDGEBOOST_HOME)
  set(EDGEBOOST_REPORTING "Report faults at ${EDGEBOOST_HOME}.")
else()
  set(EDGEBOOST_REPORTING "Report faults where this copy of edgeboost came from: the issue tracker of its project.")
endif()

# The man page, with the project's version, which stands nowhere else.
set(man_page ${PROJECT_BINARY_DIR}/edgeboost.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/edgeboost.1.in ${man_page} @ONLY)

if(WIN32)
  # Texts for Windows: line ends CR LF, the man page as plain text, and the
  # README's picture beside them.
  set(texts ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/edgeboost.txt)
  set(script ${PROJECT_SOURCE_DIR}/cmake/archive-text.cmake)
  add_custom_command(OUTPUT ${texts}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${PROJECT_BINARY_DIR}/LICENSE.txt -DCRLF=ON
            -P ${script}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PROJECT_BINARY_DIR}/README.txt -DCRLF=ON
            -DREADME=windows -P ${script}
    COMMAND ${CMAKE_COMMAND} -DIN=${man_page} -DOUT=${PROJECT_BINARY_DIR}/edgeboost.txt
            -DCRLF=ON -DMAN_PAGE=ON -P ${script}
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${man_page} ${script})
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(FILES ${texts} ${PROJECT_SOURCE_DIR}/levels.png DESTINATION . COMPONENT tool)
  return()
endif()

# The man pages and the changelog gzipped without a time stamp, as Debian
# wants them; the copyright file in Debian's machine-readable form.
set(gzipped ${PROJECT_BINARY_DIR}/edgeboost.1.gz ${PROJECT_BINARY_DIR}/graymap.3.gz ${PROJECT_BINARY_DIR}/edgeboost.3.gz
    ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${gzipped}
  COMMAND gzip -9nc ${man_page} > ${PROJECT_BINARY_DIR}/edgeboost.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/graymap.3 > ${PROJECT_BINARY_DIR}/graymap.3.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/edgeboost.3 > ${PROJECT_BINARY_DIR}/edgeboost.3.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${man_page} ${PROJECT_SOURCE_DIR}/doc/graymap.3 ${PROJECT_SOURCE_DIR}/doc/edgeboost.3
          ${PROJECT_SOURCE_DIR}/doc/changelog)
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})
install(FILES ${PROJECT_BINARY_DIR}/edgeboost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/graymap.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/edgeboost.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT edgeboost_dev)

# Each package's own way with the license, installed only into the
# packages of that kind (cmake/package-time.cmake picks the components):
# Debian's copyright file and changelog in every package's doc folder,
# Fedora's license folder for the tool and the shared library, which the
# development package needs.
function(package_texts component deb_name rpm_name)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${deb_name} COMPONENT ${component}_deb EXCLUDE_FROM_ALL)
  if(rpm_name)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/${rpm_name}
            COMPONENT ${component}_rpm EXCLUDE_FROM_ALL)
  endif()
endfunction()
package_texts(tool edgeboost edgeboost)
package_texts(libs libgraymap${GRAYMAP_SOVERSION} graymap-libs)
package_texts(dev libgraymap-dev "")
package_texts(edgeboost_libs libedgeboost${EDGEBOOST_SOVERSION} edgeboost-libs)
package_texts(edgeboost_dev libedgeboost-dev "")
package_texts(python python3-edgeboost "")

set(CPACK_PACKAGE_NAME edgeboost)
if(EDGEBOOST_HOME)
  set(CPACK_PACKAGE_HOMEPAGE_URL ${EDGEBOOST_HOME})
endif()
set(CPACK_PACKAGE_VENDOR "The edgeboost authors")
set(CPACK_PACKAGE_CONTACT "The edgeboost authors <edgeboost@authors.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_EDGEBOOST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_EDGEBOOST_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_EDGEBOOST_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_EDGEBOOST_SOVERSION ${GRAYMAP_SOVERSION})
set(CPACK_EDGEBOOST_LIBRARY_SOVERSION ${EDGEBOOST_SOVERSION})
# The Python module where this build makes one, and the Python it is for.
set(CPACK_EDGEBOOST_PYTHON_MODULE "${EDGEBOOST_PYTHON_MODULE}")
set(CPACK_EDGEBOOST_PYTHON_VERSION "${EDGEBOOST_PYTHON_VERSION}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)

# One package a group; the texts of each kind join their package's group.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
include(CPackComponent)
# Debian shows a long description as it stands: lines of at most 80.
string(JOIN "\n" tool_description
  "Exact, streaming edge enhancement of PGM images"
  "edgeboost reads one PGM image, raw or plain, 8- or 16-bit, from a file or"
  "standard input, and writes it edge-enhanced to standard output with the same"
  "width, height and maxval. Every interior pixel is pushed away from the mean of"
  "its 3x3 neighbourhood by an amount set by a level from 1 (mild) to 9 (strong);"
  "the first and last rows and columns pass through unchanged. It streams,"
  "holding four rows whatever the height, and is exact to the sample on every"
  "platform.")
string(JOIN "\n" library_description
  "Library reading and writing PGM images and streams of them"
  "The graymap library reads and writes PGM (portable graymap) images, raw or"
  "plain, 8- or 16-bit, row by row, from files, pipes and sockets, any number of"
  "images one after another in one stream, and prints a command-line tool's usage"
  "and failure reports, so that a PGM filter needs no checks of its own. It is"
  "callable from C and C++.")
string(JOIN "\n" development_description
  "Library reading and writing PGM images and streams of them (development)"
  "The graymap library reads and writes PGM (portable graymap) images, raw or"
  "plain, 8- or 16-bit, row by row, from files, pipes and sockets, any number of"
  "images one after another in one stream, and prints a command-line tool's usage"
  "and failure reports, so that a PGM filter needs no checks of its own."
  "This package holds the header, the static library, the pkg-config file, the"
  "CMake package and the manual, graymap(3).")
string(JOIN "\n" enhancement_description
  "Library of exact edge enhancement of grayscale images"
  "libedgeboost makes what the edgeboost filter makes, from the same code, inside"
  "a program: an image in memory, 8 or 16 bits a sample, strided or in place, or"
  "every image of a PGM stream or file. Every call returns a status and a reason"
  "and never ends the process, and any number of threads call it at once. It is"
  "callable from C and C++.")
string(JOIN "\n" enhancement_development_description
  "Library of exact edge enhancement of grayscale images (development)"
  "libedgeboost makes what the edgeboost filter makes, from the same code, inside"
  "a program: an image in memory, 8 or 16 bits a sample, strided or in place, or"
  "every image of a PGM stream or file."
  "This package holds the header, the static library, the pkg-config file, the"
  "CMake package and the manual, edgeboost(3).")
string(JOIN "\n" python_description
  "Exact edge enhancement of grayscale images, from Python"
  "The edgeboost module enhances any 2-D buffer of 8- or 16-bit samples (a numpy"
  "array, C-ordered or strided) into a new one of the same type and shape, and"
  "every image of a PGM file into another, exactly as the edgeboost filter does,"
  "with Python's lock released while it works.")
foreach(group tool library development enhancement enhancement_development python)
  cpack_add_component_group(${group})
endforeach()
foreach(component tool tool_deb tool_rpm)
  cpack_add_component(${component} GROUP tool)
endforeach()
foreach(component libs libs_deb libs_rpm)
  cpack_add_component(${component} GROUP library)
endforeach()
foreach(component dev dev_deb)
  cpack_add_component(${component} GROUP development)
endforeach()
foreach(component edgeboost_libs edgeboost_libs_deb edgeboost_libs_rpm)
  cpack_add_component(${component} GROUP enhancement)
endforeach()
foreach(component edgeboost_dev edgeboost_dev_deb)
  cpack_add_component(${component} GROUP enhancement_development)
endforeach()
foreach(component python python_deb)
  cpack_add_component(${component} GROUP python)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME edgeboost)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "${tool_description}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libgraymap${GRAYMAP_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${library_description}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libgraymap-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${development_description}")
set(CPACK_DEBIAN_ENHANCEMENT_PACKAGE_NAME libedgeboost${EDGEBOOST_SOVERSION})
set(CPACK_DEBIAN_ENHANCEMENT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENHANCEMENT_DESCRIPTION "${enhancement_description}")
set(CPACK_DEBIAN_ENHANCEMENT_DEVELOPMENT_PACKAGE_NAME libedgeboost-dev)
set(CPACK_DEBIAN_ENHANCEMENT_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_ENHANCEMENT_DEVELOPMENT_DESCRIPTION "${enhancement_development_description}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-edgeboost)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${python_description}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-numpy)
# The shared library's shlibs file; its symbols file, ldconfig trigger and
# Multi-Arch field come after, from cmake/debian-library-packages.cmake.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-library-packages.cmake)
# Debian's architecture names; dpkg-shlibdeps knows no foreign one, so
# the dependencies come from the programs themselves (cmake/package-time.cmake).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/doc/rpm-changelog)
set(CPACK_RPM_TOOL_PACKAGE_NAME edgeboost)
set(CPACK_RPM_LIBRARY_PACKAGE_NAME graymap-libs)
set(CPACK_RPM_DEVELOPMENT_PACKAGE_NAME graymap-devel)
set(CPACK_RPM_ENHANCEMENT_PACKAGE_NAME edgeboost-libs)
set(CPACK_RPM_ENHANCEMENT_DEVELOPMENT_PACKAGE_NAME edgeboost-devel)
foreach(group tool library development enhancement enhancement_development)
  string(TOUPPER ${group} upper)
  # The summary is the description's first line; the rest is the description.
  string(FIND "${${group}_description}" "\n" end)
  string(SUBSTRING "${${group}_description}" 0 ${end} summary)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${${group}_description}" ${end} -1 description)
  set(CPACK_RPM_${upper}_PACKAGE_SUMMARY "${summary}")
  set(CPACK_RPM_${upper}_PACKAGE_DESCRIPTION "${description}")
endforeach()
set(CPACK_RPM_TOOL_PACKAGE_GROUP "Applications/Multimedia")
set(CPACK_RPM_LIBRARY_PACKAGE_GROUP "System Environment/Libraries")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_GROUP "Development/Libraries")
set(CPACK_RPM_ENHANCEMENT_PACKAGE_GROUP "System Environment/Libraries")
set(CPACK_RPM_ENHANCEMENT_DEVELOPMENT_PACKAGE_GROUP "Development/Libraries")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_REQUIRES "graymap-libs = ${PROJECT_VERSION}")
set(CPACK_RPM_ENHANCEMENT_DEVELOPMENT_PACKAGE_REQUIRES
    "edgeboost-libs = ${PROJECT_VERSION}, graymap-devel = ${PROJECT_VERSION}")
# ldconfig after the shared library comes and goes, which the systems
# whose glibc runs it by a file trigger do not need, and others do.
set(CPACK_RPM_LIBRARY_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm-ldconfig.sh)
set(CPACK_RPM_LIBRARY_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm-ldconfig.sh)
set(CPACK_RPM_ENHANCEMENT_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm-ldconfig.sh)
set(CPACK_RPM_ENHANCEMENT_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm-ldconfig.sh)
# Folders that the system's own packages hold.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/man/man3
    /usr/share/licenses /usr/include /usr/lib64/pkgconfig /usr/lib64/cmake)
# Licenses marked as licenses, man pages as documentation.
set(CPACK_RPM_TOOL_USER_FILELIST "%license /usr/share/licenses/edgeboost/LICENSE"
    "%doc /usr/share/man/man1/edgeboost.1.gz")
set(CPACK_RPM_LIBRARY_USER_FILELIST "%license /usr/share/licenses/graymap-libs/LICENSE")
set(CPACK_RPM_DEVELOPMENT_USER_FILELIST "%doc /usr/share/man/man3/graymap.3.gz")
set(CPACK_RPM_ENHANCEMENT_USER_FILELIST "%license /usr/share/licenses/edgeboost-libs/LICENSE")
set(CPACK_RPM_ENHANCEMENT_DEVELOPMENT_USER_FILELIST "%doc /usr/share/man/man3/edgeboost.3.gz")
# The same bytes from every build of one commit: times from
# SOURCE_DATE_EPOCH, no build host, no links into /usr/lib/.build-id.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${CPACK_PACKAGE_CONTACT}"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _buildhost reproducible"
  "%define _build_id_links none")

include(CPack)
