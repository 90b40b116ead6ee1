# ccache as the compiler launcher, with a key that does not depend on where
# the checkout is: paths under its root are made relative (CCACHE_BASEDIR)
# and the build folder is left out of the hash (CCACHE_NOHASHDIR), so that a
# clone in another folder (CI makes a fresh one) hits what the builds of the
# same preset in other clones on the machine left. The debug information then
# names the build folder "." (-fdebug-prefix-map), not the folder of the
# clone that compiled first; source paths are relative to the build folder,
# "../lib/base/x.cpp", in sanitizer reports, backtraces and __FILE__ alike.
# Where the cache size is not configured (a new machine), it is
# QV_CCACHE_MAXSIZE rather than ccache's 5 GB, which the presets of two
# clones fill.
find_program(CCACHE ccache)
if(NOT CCACHE)
  return()
endif()
find_program(QV_ENV env REQUIRED)
set(QV_CCACHE_MAXSIZE 20G CACHE STRING "ccache's size limit where none is configured")
set(launcher ${QV_ENV} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1)
execute_process(COMMAND ${CCACHE} --show-config OUTPUT_VARIABLE config ERROR_QUIET)
if(NOT DEFINED ENV{CCACHE_MAXSIZE} AND config MATCHES "\\(default\\) max_size = ")
  list(APPEND launcher CCACHE_MAXSIZE=${QV_CCACHE_MAXSIZE})
endif()
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} ${CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${launcher} ${CCACHE})
add_compile_options(-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.)
