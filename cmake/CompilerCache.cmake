# Compiles through ccache, so that a build in a fresh clone, in any folder, reuses what an earlier build of the
# same sources and flags compiled. The cache is parvel's own, capped, apart from any other project's:
# PARVEL_CCACHE_DIR (environment) moves it, PARVEL_CCACHE_SIZE caps it.
#
# Paths under the checkout are hashed relative to it (CCACHE_BASEDIR) and the build folder is left out of the
# hash (CCACHE_NOHASHDIR), which is safe because every path the compiler writes into an object is mapped
# relative to the checkout (-ffile-prefix-map in the top-level CMakeLists.txt).
if(NOT PARVEL_CCACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(PARVEL_CCACHE_PROGRAM ccache)
if(NOT PARVEL_CCACHE_PROGRAM)
  message(STATUS "ccache not found: compiling without a cache")
  return()
endif()

if(DEFINED ENV{PARVEL_CCACHE_DIR})
  set(parvel_ccache_dir "$ENV{PARVEL_CCACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(parvel_ccache_dir "$ENV{XDG_CACHE_HOME}/parvel/ccache")
else()
  set(parvel_ccache_dir "$ENV{HOME}/.cache/parvel/ccache")
endif()
set(PARVEL_CCACHE_SIZE "3G" CACHE STRING "The most that parvel's compiler cache keeps")

set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
    "CCACHE_DIR=${parvel_ccache_dir}"
    "CCACHE_MAXSIZE=${PARVEL_CCACHE_SIZE}"
    "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
    CCACHE_NOHASHDIR=true
    ${PARVEL_CCACHE_PROGRAM})
message(STATUS "Compiling through ccache, cache in ${parvel_ccache_dir}")
