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

# Compiles a target's sources in batches of ZK_UNITY_BATCH_SIZE files, each
# batch one compiler run over a generated file that includes them, so that
# the headers they share are parsed once a batch. Names at file scope (in an
# unnamed namespace too) are then seen by the files after them in the batch:
# two files of a target keep such names apart. A source property
# SKIP_UNITY_BUILD_INCLUSION keeps a file that cannot share out of batches.
# An optional second argument gives another batch size.
function(zk_unity target)
  set(size ${ZK_UNITY_BATCH_SIZE})
  if(ARGC GREATER 1)
    set(size ${ARGV1})
  endif()
  if(ZK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# Reads the layer file: one level a line, folders on a line are siblings.
# Sets <out>_LEVELS to the number of levels and <out>_<n> to the folders of
# level n (0 lowest).
function(zk_read_layers out file)
  file(STRINGS "${file}" lines)
  set(n 0)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    separate_arguments(folders UNIX_COMMAND "${line}")
    set(${out}_${n} ${folders} PARENT_SCOPE)
    math(EXPR n "${n} + 1")
  endforeach()
  set(${out}_LEVELS ${n} PARENT_SCOPE)
endfunction()

# One library a code folder, in layer order: zk_<folder> ("/" as "_") from
# the folder's sources, linked to the libraries of every lower level.
# Persistable classes register with the factory from static objects in
# their own files, so every library passes on as a whole archive: no object
# file may be dropped for having no caller. Extra libraries a folder needs
# come from the variable ZK_LIBS_<folder name>; ZK_NO_UNITY_<folder name>
# keeps a folder's files out of unity batches. Sets ZK_LAYER_TARGETS to
# the libraries made (lowest first) and ZK_LAYER_SUBDIRS to the listed
# folders that carry their own CMakeLists.txt.
function(zk_add_layers file)
  zk_read_layers(level "${file}")
  set(below)
  set(targets)
  set(subdirs)
  math(EXPR last "${level_LEVELS} - 1")
  foreach(i RANGE ${last})
    set(made)
    foreach(dir ${level_${i}})
      if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}")
        continue()
      endif()
      if(EXISTS "${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt")
        list(APPEND subdirs ${dir})
        continue()
      endif()
      string(REPLACE "/" "_" name "${dir}")
      set(target zk_${name})
      zk_collect_sources(sources ${dir})
      # A shared library's exported names (<name>_exports.cpp) belong to that
      # library alone, not to the folder's.
      list(FILTER sources EXCLUDE REGEX "_exports\\.cpp$")
      if(NOT sources)
        continue()  # headers only: nothing to link
      endif()
      add_library(${target} STATIC ${sources})
      if(NOT ZK_NO_UNITY_${name})
        zk_unity(${target})
      endif()
      target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
      target_compile_options(${target} PRIVATE ${ZK_LAYER_WARNINGS})
      if(below)
        target_link_libraries(${target} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${below}>")
      endif()
      if(ZK_LIBS_${name})
        target_link_libraries(${target} PUBLIC ${ZK_LIBS_${name}})
      endif()
      list(APPEND made ${target})
    endforeach()
    # Siblings see the levels below, not each other.
    list(APPEND below ${made})
    list(APPEND targets ${made})
  endforeach()
  set(ZK_LAYER_TARGETS ${targets} PARENT_SCOPE)
  set(ZK_LAYER_SUBDIRS ${subdirs} PARENT_SCOPE)
endfunction()

# Code no fuzz program links (the tests, their support and modules, the
# tools) goes without the fuzzer's coverage hooks: it compiles in about 60 %
# of the time. The sanitizers still check it.
function(zk_no_fuzz_hooks target scope)
  if(ZK_FUZZ)
    target_compile_options(${target} ${scope} -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()
