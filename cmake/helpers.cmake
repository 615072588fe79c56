# The time-out of each test, whether or not ctest runs with a preset: below
# the presets' 300 s, so a test that hangs fails by its own name, and far
# above the longest test's run under sanitizers on a loaded machine.
set(ZW_TEST_TIMEOUT 240)

# zw_test(NAME SOURCES ... LIBS ... [LABELS tsan]): a GoogleTest binary run by CTest.
# LABELS tsan also builds and runs the test under ThreadSanitizer in CI.
# Every test binary starts with ZW_SHARED_DIR (reference data) and
# ZW_BUILD_DIR (the build tree) in its environment, so tests never guess paths.
function(zw_test name)
  if(NOT ZW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zw_test_main Threads::Threads)
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZW_TSAN_TESTS ${name})
  endif()
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ZW_TEST_TIMEOUT} LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ZW_TEST_TIMEOUT})
  endif()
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

# zw_folder_library(TARGET LIBS ... [TEST_LIBS ...] [TEST_LABELS ...] [EXCLUDE regex]
#                   [TSAN_MATCH regex] [LAYER regex])
# A static library of every .cc below this folder (tests, fuzz and main.cc
# excepted), and one test binary per *_test.cc beside it. Tests whose path
# matches TSAN_MATCH also get the label tsan. Adding a file to a
# folder needs no CMake edit, so people working in one folder do not collide.
# With LAYER the library is one layer of the folder: the files whose path
# below the folder matches the regex and that no earlier layer of the folder
# took. Layers are declared bottom first; the folder's ZW_LAYERS property
# keeps them in that order as TARGET=regex for the include check.
function(zw_folder_library target)
  cmake_parse_arguments(L "" "EXCLUDE;TSAN_MATCH;LAYER" "LIBS;TEST_LIBS;TEST_LABELS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  if(L_LAYER)
    get_property(taken DIRECTORY PROPERTY ZW_LAYER_FILES)
    set_property(DIRECTORY APPEND PROPERTY ZW_LAYERS "${target}=${L_LAYER}")
  endif()
  set(srcs)
  set(tests)
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    if(L_LAYER)
      file(RELATIVE_PATH below ${CMAKE_CURRENT_SOURCE_DIR} ${f})
      if(NOT below MATCHES "${L_LAYER}" OR f IN_LIST taken)
        continue()
      endif()
      set_property(DIRECTORY APPEND PROPERTY ZW_LAYER_FILES ${f})
    endif()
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
    set(labels ${L_TEST_LABELS})
    if(L_TSAN_MATCH AND rel MATCHES "${L_TSAN_MATCH}")
      list(APPEND labels tsan)
    endif()
    zw_test(${tname} SOURCES ${t} LIBS ${target} ${L_TEST_LIBS} LABELS ${labels})
  endforeach()
endfunction()
