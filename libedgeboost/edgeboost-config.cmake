# find_package(edgeboost) gives edgeboost::edgeboost, the shared library, and
# edgeboost::edgeboost_static, the static one, each with the graymap library
# it stands on.
include(CMakeFindDependencyMacro)
find_dependency(graymap ${edgeboost_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/edgeboost-targets.cmake)
