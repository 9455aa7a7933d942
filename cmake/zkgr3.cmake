# libZKGR3.so, the rendering library the graphics engine loads.
#
# It carries the framework's folder libraries up to winnt and the back ends
# above it, taken whole so that every persistable class registers itself,
# and exports only the plain
# C names of winnt/zkgr3_exports.cpp (version script). The platform folders
# are not in it: like the system's own libraries they belong to the program
# that loads the driver (the engine host), which exports them, so that the
# driver writes into the spooler job the host opened, sets the last error
# the host reads and draws with the host's engine objects.
set(ZKGR3_LAYERS)
foreach(target ${ZK_LAYER_TARGETS})
  if(NOT target MATCHES "^zk_platform_")
    list(APPEND ZKGR3_LAYERS ${target})
  endif()
  if(target STREQUAL "zk_winnt")
    break()
  endif()
endforeach()

# The filters and the other back ends stand above winnt; the model names
# them, so the library carries them too.
foreach(target zk_filters zk_pclxl zk_postscript)
  if(TARGET ${target})
    list(APPEND ZKGR3_LAYERS ${target})
  endif()
endforeach()

set(ZKGR3_ARCHIVES)
foreach(target ${ZKGR3_LAYERS})
  list(APPEND ZKGR3_ARCHIVES "$<TARGET_FILE:${target}>")
endforeach()

add_library(ZKGR3 SHARED ${PROJECT_SOURCE_DIR}/winnt/zkgr3_exports.cpp)
target_include_directories(ZKGR3 PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(ZKGR3 PRIVATE ${ZK_LAYER_WARNINGS})
add_dependencies(ZKGR3 ${ZKGR3_LAYERS})
# The archives by file, not by target: a target would bring the platform
# folders along as its dependencies.
target_link_libraries(ZKGR3 PRIVATE
  -Wl,--whole-archive ${ZKGR3_ARCHIVES} -Wl,--no-whole-archive
  ZLIB::ZLIB JPEG::JPEG Freetype::Freetype Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(ZKGR3 PRIVATE
  "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/zkgr3.map")
set_target_properties(ZKGR3 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/zkgr3.map)
