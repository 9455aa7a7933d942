# libZKUI3.so and libZKUI2.so, the user-interface libraries, and ZKUIRES.so,
# their resource module (its resource form comes from the window system of
# the program that loads it).
#
# Both libraries are made as the rendering library is: the framework's
# folder libraries up to winnt40 (and the page set above it), taken whole,
# without the platform folders, which belong to the loading program. One
# set of objects serves both; each exports file picks the driver model and
# a version script keeps every other name inside.
set(ZKUI_LAYERS)
foreach(target ${ZK_LAYER_TARGETS})
  if(NOT target MATCHES "^zk_platform_")
    list(APPEND ZKUI_LAYERS ${target})
  endif()
  if(target STREQUAL "zk_winnt40")
    break()
  endif()
endforeach()
if(TARGET zk_pages)
  list(APPEND ZKUI_LAYERS zk_pages)
endif()

set(ZKUI_ARCHIVES)
foreach(target ${ZKUI_LAYERS})
  list(APPEND ZKUI_ARCHIVES "$<TARGET_FILE:${target}>")
endforeach()

foreach(variant 3 2)
  set(lib ZKUI${variant})
  add_library(${lib} SHARED ${PROJECT_SOURCE_DIR}/winnt40/zkui${variant}_exports.cpp
    ${PROJECT_SOURCE_DIR}/pages/pageset_exports.cpp)
  target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${lib} PRIVATE ${ZK_LAYER_WARNINGS})
  add_dependencies(${lib} ${ZKUI_LAYERS})
  target_link_libraries(${lib} PRIVATE
    -Wl,--whole-archive ${ZKUI_ARCHIVES} -Wl,--no-whole-archive
    ZLIB::ZLIB JPEG::JPEG Freetype::Freetype Threads::Threads ${CMAKE_DL_LIBS})
  # The procedures exported by name are also in the loading program when it
  # is built on the framework: the library's own uses of them must stay in
  # the library, where its resource module and tables are.
  target_link_options(${lib} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/zkui.map" -Wl,-Bsymbolic)
  set_target_properties(${lib} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/zkui.map)
endforeach()

add_library(ZKUIRES MODULE ${PROJECT_SOURCE_DIR}/winnt40/zkuires_exports.cpp)
target_include_directories(ZKUIRES PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(ZKUIRES PRIVATE ${ZK_LAYER_WARNINGS})
set_target_properties(ZKUIRES PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
