# zw_test(NAME SOURCES ... LIBS ... [LABELS tsan]): a GoogleTest binary run by CTest.
# LABELS tsan also builds and runs the test under ThreadSanitizer in CI.
# The test's working directory is the build folder; ZW_SHARED_DIR and the
# build folder are passed as environment so tests never guess paths.
function(zw_test name)
  if(NOT ZW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZW_TSAN_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${T_LABELS}"
      ENVIRONMENT "ZW_SHARED_DIR=${ZW_SHARED_DIR};ZW_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# zw_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with ZW_FUZZ.
function(zw_fuzz name)
  if(NOT ZW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZW_FUZZERS ${name})
endfunction()

# zw_folder_library(TARGET LIBS ... [TEST_LIBS ...] [TEST_LABELS ...] [EXCLUDE regex])
# A static library of every .cc below this folder (tests, fuzz and main.cc
# excepted), and one test binary per *_test.cc beside it. Adding a file to a
# folder needs no CMake edit, so people working in one folder do not collide.
function(zw_folder_library target)
  cmake_parse_arguments(L "" "EXCLUDE" "LIBS;TEST_LIBS;TEST_LABELS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  set(srcs)
  set(tests)
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    if(L_EXCLUDE AND f MATCHES "${L_EXCLUDE}")
      continue()
    elseif(n MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    elseif(NOT n STREQUAL "main.cc")
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${L_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_LIBS})
  endif()
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${t})
    string(REGEX REPLACE "[/.]" "_" tname "${rel}")
    string(REGEX REPLACE "_cc$" "" tname "${tname}")
    zw_test(${tname} SOURCES ${t} LIBS ${target} ${L_TEST_LIBS} LABELS ${L_TEST_LABELS})
  endforeach()
endfunction()
