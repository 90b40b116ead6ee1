# How a unit test program is compiled (qv_library makes them), and the
# unity builds of test programs and libraries.
#
# Its own code only drives the code under test, which keeps the flags of its
# library: it is compiled at -O1 in the RelWithDebInfo and Release builds and
# at -O0 in the Debug ones (the sanitizer presets compile the libraries at
# -Og), which takes about half the time.
#
# With QV_UNITY_TESTS (the default) its files are compiled together in one
# unit, or in units of QV_UNITY_TESTS_BATCH files: a program's files share
# most of their headers (GoogleTest, the library's own), so a program of five
# files compiles in about half the time. Library code is compiled this way
# only in the sanitizer and fuzz builds (QV_UNITY_LIBRARIES below), so that a
# missing include there still shows in the build that ships. The units are
# written into the build folder and include each file by its path from the
# source root, so that __FILE__, the debug information and the ccache key are
# the same as those of the file compiled alone.
#
# A file that cannot share a unit with the others of its program (a clash of
# names in anonymous namespaces, a macro it leaves defined) is kept apart:
#   set_source_files_properties(x_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# in its folder's CMakeLists.txt; qv_library(... TESTS_APART) keeps every file
# of the program apart. -DQV_UNITY_TESTS=OFF compiles each file alone, which
# rebuilds less while one test file is being edited.

option(QV_UNITY_TESTS "Compile each unit test program's files together" ON)
set(QV_UNITY_TESTS_BATCH 8 CACHE STRING "Test files at most in one unit of a unity build")

# With QV_UNITY_LIBRARIES (the sanitizer and fuzz presets set it) each
# library's files are compiled together too, QV_UNITY_LIBRARIES_BATCH at most
# in a unit: most of them are small and share their headers, so a library
# compiles in about 0.6 of the time. The build that ships keeps every file
# alone, so that a missing include still shows there (CI builds it first). A
# file with compile definitions or options of its own, or one not compiled,
# always stays alone; one whose own code generation is most of its time
# (Beast's WebSocket and HTTP streams) is kept apart in its folder's
# CMakeLists.txt, as a test file is, so that a change to a file beside it
# does not rebuild it.
option(QV_UNITY_LIBRARIES "Compile each library's files together (sanitizer builds)" OFF)
set(QV_UNITY_LIBRARIES_BATCH 8 CACHE STRING "Library files at most in one unit of a unity build")

include(CheckLinkerFlag)
# The test programs, some fifty of them over the same static libraries, link
# about four times faster with lld than with ld.bfd. quorvel keeps the system
# linker: its packed relocations need a newer lld than Debian's.
check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)

# qv_test_program(<target> [APART]): the flags of a unit test program whose
# sources are given; APART keeps its files out of a unity build.
function(qv_test_program target)
  cmake_parse_arguments(A "APART" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:RelWithDebInfo,Release>:-O1> $<$<CONFIG:Debug>:-O0>)
  if(QV_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  # Position-dependent: under UndefinedBehaviorSanitizer a program holds a
  # million pointers in the data of its checks, which the loader of a
  # position-independent one relocates at every start, and ctest starts one
  # process per case (0.37 s against 0.21 s for the largest program).
  target_link_options(${target} PRIVATE -no-pie)
  if(QV_UNITY_TESTS AND NOT A_APART)
    qv_defer_unity_sources(${target} ${QV_UNITY_TESTS_BATCH})
  endif()
endfunction()

# qv_defer_unity_sources(<target> <batch>): qv_unity_sources at the end of the
# folder's CMakeLists.txt, which may still add sources to the target or keep
# some apart.
function(qv_defer_unity_sources target batch)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_CURRENT_SOURCE_DIR}]] CALL qv_unity_sources [[${target}]] ${batch})")
endfunction()

# qv_unity_sources(<target> <batch>): replaces the target's C++ files under
# the source root by units that include them, <batch> at most each, in the
# order of the target's sources. Generated files, those with
# SKIP_UNITY_BUILD_INCLUSION, those with compile definitions, options or
# include folders of their own and those not compiled (HEADER_FILE_ONLY) stay
# as they are.
function(qv_unity_sources target batch)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept "")
  set(grouped "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${source} GENERATED)
    set(alone FALSE)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES HEADER_FILE_ONLY)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE under_root)
    if(source MATCHES "\\.(cpp|cc|cxx)$" AND under_root AND NOT skip AND NOT generated AND NOT alone)
      list(APPEND grouped ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  # Units of an earlier configure that this one does not write again.
  file(GLOB stale ${binary_dir}/${target}_unity_*.cpp)
  list(LENGTH grouped count)
  if(count LESS 2)
    if(stale)
      file(REMOVE ${stale})
    endif()
    return()
  endif()
  set(units "")
  set(body "")
  set(in_unit 0)
  set(index 0)
  foreach(path IN LISTS grouped)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
    string(APPEND body "#include \"${rel}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL batch)
      qv_write_unity_unit(unit ${binary_dir}/${target}_unity_${index}.cpp "${body}")
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
      set(body "")
      set(in_unit 0)
    endif()
  endforeach()
  if(in_unit GREATER 0)
    qv_write_unity_unit(unit ${binary_dir}/${target}_unity_${index}.cpp "${body}")
    list(APPEND units ${unit})
  endif()
  list(REMOVE_ITEM stale ${units})
  if(stale)
    file(REMOVE ${stale})
  endif()
  # The units find the files through the source root; quoted includes of the
  # files themselves still look in their own folder first.
  set(options "-iquote;${PROJECT_SOURCE_DIR}")
  # g++ takes an included file for a header and warns of a coroutine frame
  # (a type with linkage) holding a lambda or an anonymous-namespace type;
  # each file is included once, and its own build still checks it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND options -Wno-subobject-linkage)
  endif()
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS "${options}")
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
endfunction()

# Writes the unit (only when its text changes, so that nothing is rebuilt
# for a new configure) and sets <var> to its path.
function(qv_write_unity_unit var path body)
  file(CONFIGURE OUTPUT ${path} CONTENT
    "// Generated by qv_unity_sources (cmake/testprogram.cmake); do not edit.\n${body}" @ONLY)
  set(${var} ${path} PARENT_SCOPE)
endfunction()
