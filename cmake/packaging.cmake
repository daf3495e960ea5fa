# What is installed beside the program, and the packages CPack makes of it:
# a Debian package or an RPM on Linux ((cd build && cpack -G DEB), -G RPM),
# a ZIP of the program and its texts on Windows. tools/release makes them
# all, reproducibly, and its own archives of the installed files.
set(CPACK_PACKAGE_NAME edgeboost)
set(CPACK_PACKAGE_VENDOR "The edgeboost authors")
set(CPACK_PACKAGE_CONTACT "The edgeboost authors <edgeboost@authors.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exact, streaming edge enhancement of PGM images")
# Debian shows the long description as it stands: lines of at most 80.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "edgeboost reads one PGM image, raw or plain, 8- or 16-bit, from a file or"
  "standard input, and writes it edge-enhanced to standard output with the same"
  "width, height and maxval. Every interior pixel is pushed away from the mean of"
  "its 3x3 neighbourhood by an amount set by a level from 1 (mild) to 9 (strong);"
  "the first and last rows and columns pass through unchanged. It streams,"
  "holding four rows whatever the height, and is exact to the sample on every"
  "platform.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Texts for Windows: line ends CR LF, the man page as plain text, and the
  # README's picture beside them.
  set(texts ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/edgeboost.txt)
  set(script ${PROJECT_SOURCE_DIR}/cmake/archive-text.cmake)
  add_custom_command(OUTPUT ${texts}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${PROJECT_BINARY_DIR}/LICENSE.txt -DCRLF=ON
            -P ${script}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PROJECT_BINARY_DIR}/README.txt -DCRLF=ON
            -DREADME=ON -P ${script}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/doc/edgeboost.1 -DOUT=${PROJECT_BINARY_DIR}/edgeboost.txt
            -DCRLF=ON -DMAN_PAGE=ON -P ${script}
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/edgeboost.1 ${script})
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(FILES ${texts} ${PROJECT_SOURCE_DIR}/levels.png DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # The man page and the changelog gzipped without a time stamp, as Debian
  # wants them; the copyright file in Debian's machine-readable form.
  set(gzipped ${PROJECT_BINARY_DIR}/edgeboost.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${gzipped}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/edgeboost.1 > ${PROJECT_BINARY_DIR}/edgeboost.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/edgeboost.1 ${PROJECT_SOURCE_DIR}/doc/changelog)
  add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})
  install(FILES ${PROJECT_BINARY_DIR}/edgeboost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Each package's own way with the license: Debian's copyright file and
  # changelog, or Fedora's license folder. Only the package of each kind
  # installs its component (cmake/package-time.cmake).
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/edgeboost
          COMPONENT rpm EXCLUDE_FROM_ALL)
  set(CPACK_EDGEBOOST_BINARY_DIR ${PROJECT_BINARY_DIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Debian's architecture names; dpkg-shlibdeps knows no foreign one, so
  # the dependency comes from the program itself (cmake/package-time.cmake).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  set(CPACK_EDGEBOOST_PROGRAM ${PROJECT_BINARY_DIR}/edgeboost)
  set(CPACK_EDGEBOOST_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Multimedia")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/doc/rpm-changelog)
  # Folders that the system's own packages hold.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
  # The license marked as the license, the man page as documentation.
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/edgeboost/LICENSE"
      "%doc /usr/share/man/man1/edgeboost.1.gz")
  # The same bytes from every build of one commit: times from
  # SOURCE_DATE_EPOCH, no build host, no links into /usr/lib/.build-id.
  string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
    "%define packager ${CPACK_PACKAGE_CONTACT}"
    "%define use_source_date_epoch_as_buildtime 1"
    "%define clamp_mtime_to_source_date_epoch 1"
    "%define _buildhost reproducible"
    "%define _build_id_links none")
endif()

include(CPack)
