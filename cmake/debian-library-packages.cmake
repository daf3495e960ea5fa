# Run by CPack once it has made the Debian packages: it writes into the
# library packages, graymap's and libedgeboost's, what CPack cannot.
# - libgraymap1 and libedgeboost1 get Debian's ldconfig trigger in place of
#   the maintainer scripts CPack writes to call ldconfig, which Debian's
#   policy replaced with the trigger, and a symbols file, so that a program
#   depends on the version that added the newest call it makes: each call's
#   version node in graymap/graymap.map or libedgeboost/edgeboost.map,
#   GRAYMAP_1.2 and EDGEBOOST_1.2 being 1.2.0.
# - the library packages are Multi-Arch: same, so that the packages of two
#   architectures install side by side: their shared files are the same
#   bytes on every architecture.
# Each package is unpacked and built again with dpkg-deb, every file's time
# SOURCE_DATE_EPOCH's, so that two builds still give the same bytes.
function(debian_symbols out map_file node_prefix call_pattern library soversion)
  file(READ ${map_file} map)
  # Comments out, and the names' semicolons, which CMake's lists split at;
  # then each node and its names.
  string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" map "${map}")
  string(REPLACE ";" " " map "${map}")
  set(text "lib${library}.so.${soversion} lib${library}${soversion} #MINVER#\n")
  string(APPEND text "* Build-Depends-Package: lib${library}-dev\n")
  string(REGEX MATCHALL "${node_prefix}_[0-9]+\\.[0-9]+ *{[^}]*}" nodes "${map}")
  if(NOT nodes)
    message(FATAL_ERROR "${map_file} holds no version node ${node_prefix}_MAJOR.MINOR")
  endif()
  foreach(node ${nodes})
    string(REGEX MATCH "^${node_prefix}_([0-9]+\\.[0-9]+)" name "${node}")
    set(version ${CMAKE_MATCH_1}.0)
    string(APPEND text " ${name}@${name} ${version}\n")
    string(REGEX REPLACE "local:.*" "" node "${node}")
    string(REGEX MATCHALL "${call_pattern}" calls "${node}")
    foreach(call ${calls})
      string(APPEND text " ${call}@${name} ${version}\n")
    endforeach()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^lib(graymap|edgeboost)")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/library-package)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  if(name MATCHES "^libgraymap[0-9]+_" OR name MATCHES "^libedgeboost[0-9]+_")
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  endif()
  if(name MATCHES "^libgraymap[0-9]+_")
    debian_symbols(${tree}/DEBIAN/symbols ${CPACK_EDGEBOOST_SOURCE_DIR}/graymap/graymap.map GRAYMAP "p[g]?m_[a-z_]+"
                   graymap ${CPACK_EDGEBOOST_SOVERSION})
  elseif(name MATCHES "^libedgeboost[0-9]+_")
    debian_symbols(${tree}/DEBIAN/symbols ${CPACK_EDGEBOOST_SOURCE_DIR}/libedgeboost/edgeboost.map EDGEBOOST
                   "edgeboost_[a-z_]+" edgeboost ${CPACK_EDGEBOOST_LIBRARY_SOVERSION})
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find ${tree} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package} OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
