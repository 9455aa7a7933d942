# libZKGR2.so, the kernel-mode rendering library: the same program as
# libZKGR3.so over the kernel-mode layer. It links the very archives
# libZKGR3.so is made of (nothing of the framework is compiled twice) and
# adds kmode with its own entry (kmode/zkgr2_exports.cpp). The kernel-mode
# engine (platform/kernel) belongs to the host, like the other platform
# folders. Built in the normal and address-sanitizer flavours only.
if(ZK_FUZZ OR ZK_TSAN OR NOT TARGET zk_kmode)
  return()
endif()

add_library(ZKGR2 SHARED ${PROJECT_SOURCE_DIR}/kmode/zkgr2_exports.cpp)
target_include_directories(ZKGR2 PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(ZKGR2 PRIVATE ${ZK_LAYER_WARNINGS})
add_dependencies(ZKGR2 ${ZKGR3_LAYERS} zk_kmode)
target_link_libraries(ZKGR2 PRIVATE
  -Wl,--whole-archive ${ZKGR3_ARCHIVES} $<TARGET_FILE:zk_kmode> -Wl,--no-whole-archive
  ZLIB::ZLIB JPEG::JPEG Freetype::Freetype Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(ZKGR2 PRIVATE
  "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/zkgr2.map")
set_target_properties(ZKGR2 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/zkgr2.map)
