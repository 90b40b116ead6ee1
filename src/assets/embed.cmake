# Embedded read-only files. qv_embed(<target> <Function> <file>...) compiles
# the files (paths relative to this folder) into <target> as the file tree
# that `const FileTree& <Function>()` returns; the source is regenerated when
# a file changes. qv_embed_tree(<target> <Function> <folder> <prefix>) does
# the same for every file under <folder> (relative to this folder), each
# named <prefix>/<path below the folder> (an absolute folder is taken as
# it is); a file added or removed there is
# found when the build runs again. Run with -P, this file writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  set(body "")
  set(entries "")
  set(i 0)
  string(REPLACE "|" ";" file_list "${FILES}")
  foreach(name IN LISTS file_list)
    file(READ "${BASE}/${name}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    if(hex_len EQUAL 0)
      set(bytes "0")
      set(size 0)
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      math(EXPR size "${hex_len} / 2")
    endif()
    string(APPEND body "const unsigned char kData${i}[] = {${bytes}};\n")
    string(APPEND entries
      "    {\"${PREFIX}${name}\", std::string_view(reinterpret_cast<const char*>(kData${i}), ${size})},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE "${OUT}.tmp"
    "// Generated from the files under src/assets; do not edit.\n"
    "#include \"assets/assets.h\"\n\n"
    "namespace quorvel::assets {\nnamespace {\n\n${body}\n}  // namespace\n\n"
    "const FileTree& ${FUNCTION}() {\n"
    "  static const EmbeddedFile files[] = {\n${entries}  };\n"
    "  static const FileTree tree(files);\n  return tree;\n}\n\n"
    "}  // namespace quorvel::assets\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

function(qv_embed target function)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${function}.cpp)
  set(deps "")
  foreach(name IN LISTS ARGN)
    list(APPEND deps ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  string(REPLACE ";" "|" file_arg "${ARGN}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${function}
      -DBASE=${CMAKE_CURRENT_SOURCE_DIR} "-DFILES=${file_arg}"
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${deps} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding files as ${function}()"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

function(qv_embed_tree target function folder prefix)
  get_filename_component(base ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE abs_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${base}/*)
  list(SORT abs_files)
  set(names "")
  foreach(abs IN LISTS abs_files)
    file(RELATIVE_PATH rel ${base} ${abs})
    list(APPEND names ${rel})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${function}.cpp)
  string(REPLACE ";" "|" file_arg "${names}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${function}
      -DBASE=${base} "-DFILES=${file_arg}" "-DPREFIX=${prefix}/"
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${abs_files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${folder} as ${function}()"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
