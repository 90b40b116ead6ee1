# Each library's headers are reachable only through the library: there is no
# include folder common to all, so that a file including a header of a
# library its target does not link (DEPS) fails to compile, and a layer cannot
# lean on another by accident.
#
# qv_export_headers(<target>) gives <target> an include folder of its own,
# <build>/include/<target>, holding a symbolic link to each header of its
# folder at the path it is included by ("base/error.h" -> lib/base/error.h,
# "internal/app/app.h" -> src/internal/app/app.h); headers of a sub-folder
# with a CMakeLists.txt of its own belong to that folder's target. The folder
# is a PUBLIC include folder of <target>, so its own files and those of every
# target linking it see the headers, by the paths they always had. The links
# are made again at each configure, and a new or removed header configures
# again (the glob's CONFIGURE_DEPENDS). A folder whose target is not made by
# qv_library and has headers calls qv_export_headers itself.
#
# Every header also gets a stub of the same path in one folder searched after
# all others (-idirafter), which names the header's library: a file including
# a header its target does not depend on stops at
#   #error "internal/output/output.h is a header of quorvel_output (src/internal/output):
#           add quorvel_output to the DEPS of the including file's target"
# rather than at "No such file or directory".
#
# The compiler is given the folders by paths under the build folder, which
# ccache makes relative (CCACHE_BASEDIR is the source root), so that a clone
# in another folder still hits the cache.

set(QV_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)
set(QV_UNDECLARED_INCLUDES ${QV_INCLUDE_ROOT}/.undeclared)
# Links and stubs of headers removed or moved since the last configure go.
file(REMOVE_RECURSE ${QV_INCLUDE_ROOT})
file(MAKE_DIRECTORY ${QV_UNDECLARED_INCLUDES})
add_compile_options(-idirafter ${QV_UNDECLARED_INCLUDES})

function(qv_export_headers target)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH from_root ${PROJECT_SOURCE_DIR} ${dir})
  # Headers are included by their path below lib/, src/ or tests/.
  if(NOT from_root MATCHES "^(lib|src|tests)/(.+)$")
    message(FATAL_ERROR "qv_export_headers: ${dir} is not under lib/, src/ or tests/")
  endif()
  set(include_base ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*.h ${dir}/*.inc)
  file(GLOB_RECURSE sub_lists LIST_DIRECTORIES false ${dir}/*/CMakeLists.txt)
  set(subs "")
  foreach(sub_list IN LISTS sub_lists)
    get_filename_component(sub ${sub_list} DIRECTORY)
    list(APPEND subs ${sub})
  endforeach()
  set(own "")
  foreach(header IN LISTS headers)
    set(theirs FALSE)
    foreach(sub IN LISTS subs)
      cmake_path(IS_PREFIX sub ${header} theirs)
      if(theirs)
        break()
      endif()
    endforeach()
    if(NOT theirs)
      list(APPEND own ${header})
    endif()
  endforeach()
  set(paths "")
  foreach(header IN LISTS own)
    file(RELATIVE_PATH path ${include_base} ${header})
    list(APPEND paths ${path})
  endforeach()
  qv_link_headers(${target} ${include_base} ${from_root} ${paths})
endfunction()

# qv_export_generated(<target> <folder> <path>...): the generated headers
# <folder>/<path> reachable through <target> at <path>, as its own are (the
# links may point at files the build has yet to write).
function(qv_export_generated target folder)
  file(RELATIVE_PATH from_root ${PROJECT_BINARY_DIR} ${folder})
  qv_link_headers(${target} ${folder} "generated in ${from_root}" ${ARGN})
endfunction()

function(qv_link_headers target base where)
  set(folder ${QV_INCLUDE_ROOT}/${target})
  file(MAKE_DIRECTORY ${folder})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${folder}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${base}/${path} ${folder}/${path} SYMBOLIC)
    file(WRITE ${QV_UNDECLARED_INCLUDES}/${path}
      "// Reached only when no include folder of the including target holds ${path}.\n"
      "#error \"${path} is a header of ${target} (${where}): add ${target} to the DEPS "
      "(or TEST_DEPS) of the including file's target\"\n")
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${folder})
  else()
    target_include_directories(${target} PUBLIC ${folder})
  endif()
endfunction()
