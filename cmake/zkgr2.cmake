# libZKGR2.so, the kernel-mode rendering library: the same program as
# libZKGR3.so over the kernel-mode layer. It links the very archives
# libZKGR3.so is made of and adds kmode with its own entry
# (kmode/zkgr2_exports.cpp). Where kernel mode does otherwise, the
# framework's source defines the operation weak and a
# kmode/zkgr2_*_exports.cpp, compiled into this library alone, the strong
# one (module loading, lazy locks, per-thread state, allocation, extension
# loading, file reports, saved reals). The few sources whose code differs in kernel mode
# beyond that (ZKGR2_KERNEL_SOURCES: reals through the engine's
# floating-point objects, files through the kernel file layer, the strings'
# character functions through the kernel's own) are compiled
# a second time, with ZK_KERNEL_MODE; their user-mode objects are taken out
# of the archive copies. The kernel-mode
# engine (platform/kernel) belongs to the host, like the other platform
# folders. Built in the normal and address-sanitizer flavours only.
if(ZK_TSAN OR NOT TARGET zk_kmode)
  return()
endif()

# The library's static initialisers run inside DrvEnableDriver, not when it
# is loaded: copies of the archives carry their initialiser lists under a
# name of their own (zkgr2_init_array), which the loader does not run and
# the entry finds between __start_ and __stop_ symbols. Copying the archives
# costs about a second; nothing is compiled again. The sanitizers' own
# constructors (.init_array with a priority) keep running at load.
find_program(ZK_OBJCOPY NAMES objcopy REQUIRED)

# Sources compiled again for the kernel-mode library, relative to the root.
# Each stays out of its folder's unity batches, so that its user-mode object
# is a member of its own that the archive copy can drop. Their headers keep
# one layout in both modes: reals at rest are their single-precision
# patterns, files are handles the source alone looks into.
set(ZKGR2_KERNEL_SOURCES
  rw/bfile.cpp
  rw/cstring.cpp
  rw/wstring.cpp
  jobstream/geom.cpp
  pclxl/kestrel.cpp
  pclxl/ktext.cpp
  pcl5/pcltmpl.cpp
  pcl5/pcl5text.cpp
  pcl5/pcl5page.cpp
  pcl5/pcl5gl2.cpp
  postscript/pslib.cpp
  postscript/pssetup.cpp
  postscript/pspage.cpp)
set(zkgr2_dropped)
foreach(source ${ZKGR2_KERNEL_SOURCES})
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "/.*$" "" folder ${source})
  list(APPEND zkgr2_dropped_zk_${folder} ${name}.o)
endforeach()
# The kernel-mode objects compile in unity batches of their own, one a
# folder, through one small file a source (the sources themselves stay out
# of the user-mode batches).
set(zkgr2_kernel_units)
foreach(source ${ZKGR2_KERNEL_SOURCES})
  string(REPLACE "/" "_" unit ${source})
  set(unit ${CMAKE_BINARY_DIR}/zkgr2/kernel/${unit})
  set(text "#include \"${PROJECT_SOURCE_DIR}/${source}\"\n")
  if(EXISTS ${unit})
    file(READ ${unit} held)
  else()
    set(held "")
  endif()
  if(NOT held STREQUAL text)
    file(WRITE ${unit} "${text}")
  endif()
  # A batch a folder: the names its files keep at file scope are known not
  # to clash, as its user-mode batches show.
  string(REGEX REPLACE "/[^/]*$" "" folder ${source})
  set_source_files_properties(${unit} PROPERTIES UNITY_GROUP ${folder})
  list(APPEND zkgr2_kernel_units ${unit})
endforeach()
add_library(zk_kernelmode STATIC ${zkgr2_kernel_units})
zk_unity(zk_kernelmode)
set_target_properties(zk_kernelmode PROPERTIES UNITY_BUILD_MODE GROUP)
target_compile_definitions(zk_kernelmode PRIVATE ZK_KERNEL_MODE=1)
target_include_directories(zk_kernelmode PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(zk_kernelmode PRIVATE ${ZK_LAYER_WARNINGS})
target_link_libraries(zk_kernelmode PRIVATE ZLIB::ZLIB JPEG::JPEG Freetype::Freetype)

set(ZKGR2_ARCHIVES)
foreach(target ${ZKGR3_LAYERS} zk_kmode zk_kernelmode)
  set(copy ${CMAKE_BINARY_DIR}/zkgr2/lib${target}.a)
  set(drop)
  if(zkgr2_dropped_${target})
    set(drop COMMAND ${CMAKE_AR} d ${copy} ${zkgr2_dropped_${target}})
  endif()
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/zkgr2
    COMMAND ${ZK_OBJCOPY} --rename-section .init_array=zkgr2_init_array $<TARGET_FILE:${target}> ${copy}
    ${drop}
    DEPENDS ${target} $<TARGET_FILE:${target}>
    VERBATIM)
  list(APPEND ZKGR2_ARCHIVES ${copy})
endforeach()
add_custom_target(zkgr2_archives DEPENDS ${ZKGR2_ARCHIVES})

add_library(ZKGR2 SHARED ${PROJECT_SOURCE_DIR}/kmode/zkgr2_exports.cpp
  ${PROJECT_SOURCE_DIR}/kmode/zkgr2_new_exports.cpp ${PROJECT_SOURCE_DIR}/kmode/zkgr2_thread_exports.cpp
  ${PROJECT_SOURCE_DIR}/kmode/zkgr2_image_exports.cpp ${PROJECT_SOURCE_DIR}/kmode/zkgr2_lock_exports.cpp
  ${PROJECT_SOURCE_DIR}/kmode/zkgr2_extension_exports.cpp ${PROJECT_SOURCE_DIR}/kmode/zkgr2_report_exports.cpp
  ${PROJECT_SOURCE_DIR}/kmode/zkgr2_real_exports.cpp ${PROJECT_SOURCE_DIR}/kmode/zkgr2_rehash_exports.cpp)
target_include_directories(ZKGR2 PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(ZKGR2 PRIVATE ${ZK_LAYER_WARNINGS})
add_dependencies(ZKGR2 zkgr2_archives)
set_property(TARGET ZKGR2 APPEND PROPERTY LINK_DEPENDS ${ZKGR2_ARCHIVES})
target_link_libraries(ZKGR2 PRIVATE
  -Wl,--whole-archive ${ZKGR2_ARCHIVES} -Wl,--no-whole-archive
  ZLIB::ZLIB JPEG::JPEG Freetype::Freetype Threads::Threads ${CMAKE_DL_LIBS})
# The C++ runtime is linked in, its symbols kept inside like every other
# (zkgr2.map): its own blocks then come from the library's allocation
# operators (kmode/zkgr2_new_exports.cpp), never from the host's.
target_link_options(ZKGR2 PRIVATE -static-libstdc++
  "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/zkgr2.map")
set_target_properties(ZKGR2 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set_property(TARGET ZKGR2 APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/zkgr2.map)
