# Source collection: every .cpp under the given folders (relative to the
# project root). CONFIGURE_DEPENDS so that new files are picked up by a
# plain rebuild.
function(zk_collect_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Turns a path below a root into an identifier: tests/rw/cstring_test.cpp
# relative to tests -> rw_cstring_test.
function(zk_path_to_name out root path)
  file(RELATIVE_PATH rel "${root}" "${path}")
  string(REGEX REPLACE "\\.[^.]*$" "" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
