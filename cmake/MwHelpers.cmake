# Adds every immediate subdirectory of <dir> that holds a CMakeLists.txt, so a new
# library or test folder needs no edit of a shared list.
function(mw_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# mw_library(<name> [EXCLUDE files...] [DEPS libs...] [SOURCES extra...])
# One static library from the .cpp files of the current folder (less the EXCLUDE ones, such as a
# program's main); includes are rooted at the repository top ("receiver/base/json_scan.h").
function(mw_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${x}")
  endforeach()
  if(NOT srcs AND NOT A_SOURCES)
    # A folder whose subsystem has no code yet still gives its name to link against.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# GCC 12 at -O2/-O3 reports overlaps, bounds and over-reads inside inlined std::string and
# std::vector copies that cannot happen (it loses the size relation across the inlined calls).
# Test and benchmark code builds strings and byte vectors that way throughout, so these three are
# off for their programs in optimised builds only; Debug and sanitizer builds keep them, and so
# does the programs' own code.
function(mw_quiet_false_copy_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overread>)
  endif()
endfunction()

# mw_test(<name> [DEPS libs...] [LABELS labels...] [SOURCES extra...])
# One GoogleTest program from the .cpp files of the current folder, registered with CTest.
# Tests find the shared vectors through MW_TESTDATA_DIR.
function(mw_test name)
  cmake_parse_arguments(A "" "" "DEPS;LABELS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # A benchmark build without tests still builds the support libraries beside these tests.
  if(NOT MW_BUILD_TESTS OR (NOT srcs AND NOT A_SOURCES))
    return()
  endif()
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  mw_quiet_false_copy_warnings(${name})
  target_compile_definitions(${name} PRIVATE
    MW_TESTDATA_DIR="${MW_TESTDATA_DIR}"
    MW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} mw_test_leaks GTest::gmock GTest::gtest
                        GTest::gtest_main Threads::Threads)
  # The one leak-suppression list is linked into every test program: the hook is looked up by
  # the sanitizer, never called by our code, so the linker would not take it from the archive.
  target_link_options(${name} PRIVATE "LINKER:--undefined=__lsan_default_suppressions")
  # gtest_discover_tests flattens a list given through PROPERTIES, so the labels are set by a
  # file that CTest reads after the discovered tests are known.
  set(labels unit ${A_LABELS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_TESTS NO_PRETTY_VALUES)
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()

# mw_bench(<name> [DEPS libs...]) : one Google Benchmark program from the current folder.
function(mw_bench name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs AND NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  mw_quiet_false_copy_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# mw_app_bundle(<target> NAME <bundle name> INFO_PLIST <template> [RESOURCES <folder>]
#               [FILES <file>...])
# Lays a program out as "<name>.app/Contents/{MacOS,Resources,Info.plist}" in the build
# folder, so code that finds its files through the bundle works the same here. FILES are
# copied into Resources too: files that more than one bundle carries (resources/shared).
function(mw_app_bundle target)
  cmake_parse_arguments(A "" "NAME;INFO_PLIST;RESOURCES" "FILES" ${ARGN})
  set(contents "${PROJECT_BINARY_DIR}/${A_NAME}.app/Contents")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${contents}/MacOS")
  get_target_property(MW_EXECUTABLE ${target} OUTPUT_NAME)
  if(NOT MW_EXECUTABLE)
    set(MW_EXECUTABLE ${target})
  endif()
  set(MW_BUNDLE_NAME "${A_NAME}")
  set(MW_VERSION "${PROJECT_VERSION}")
  configure_file("${A_INFO_PLIST}" "${contents}/Info.plist" @ONLY)
  file(MAKE_DIRECTORY "${contents}/Resources")
  if(A_RESOURCES AND EXISTS "${A_RESOURCES}")
    file(GLOB_RECURSE res CONFIGURE_DEPENDS "${A_RESOURCES}/*")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${A_RESOURCES}" "${contents}/Resources"
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${res}
      COMMENT "Copying resources of ${A_NAME}")
    add_custom_target(${target}_resources DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_resources)
  endif()
  set(copied "")
  foreach(f IN LISTS A_FILES)
    get_filename_component(leaf "${f}" NAME)
    add_custom_command(OUTPUT "${contents}/Resources/${leaf}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${contents}/Resources/${leaf}"
      DEPENDS "${f}"
      COMMENT "Copying ${leaf} into ${A_NAME}")
    list(APPEND copied "${contents}/Resources/${leaf}")
  endforeach()
  if(copied)
    add_custom_target(${target}_shared_resources DEPENDS ${copied})
    add_dependencies(${target} ${target}_shared_resources)
  endif()
endfunction()

# mw_bundle_sign(<target> NAME <bundle name>)
# Signs "<name>.app" last, on every build: pins the signer's public key in its Info.plist
# ("MWBundleSigningKey"), then writes Contents/BundleManifest and its signature. The key is the
# file MW_BUNDLE_SIGNING_KEY names (a release key, never kept in the tree); without one a
# throwaway development key is made once in the build folder. Whatever else goes into the
# bundle makes itself a dependency of <target>_signed.
set(MW_BUNDLE_SIGNING_KEY "$ENV{MW_BUNDLE_SIGNING_KEY}" CACHE FILEPATH
  "The bundle signer's key file (Base64 of a 32-byte Ed25519 seed); empty: a development key")
function(mw_bundle_sign target)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  set(app "${PROJECT_BINARY_DIR}/${A_NAME}.app")
  set(dev "${PROJECT_BINARY_DIR}/bundle-signing-dev.key")
  set(tool ${CMAKE_COMMAND} -E env "MW_BUNDLE_SIGNING_KEY=${MW_BUNDLE_SIGNING_KEY}"
    $<TARGET_FILE:bundle-manifest>)
  add_custom_target(${target}_signed ALL
    COMMAND ${tool} pin "${app}" --dev-key "${dev}"
    COMMAND ${tool} sign "${app}" --dev-key "${dev}"
    COMMENT "Signing ${A_NAME}.app"
    VERBATIM)
  add_dependencies(${target}_signed ${target} bundle-manifest)
endfunction()

# mw_fuzz(<name> [DEPS libs...]) : one libFuzzer target from the current folder (MW_FUZZ=ON,
# clang). Run it as build/fuzz/<folder>/<name> [corpus folder] -max_total_time=60.
function(mw_fuzz name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all ${name})
endfunction()
