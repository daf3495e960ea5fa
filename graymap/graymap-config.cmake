# find_package(graymap) gives graymap::graymap, the shared library, and
# graymap::graymap_static, the static one.
include(${CMAKE_CURRENT_LIST_DIR}/graymap-targets.cmake)
