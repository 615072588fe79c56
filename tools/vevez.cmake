# cctell: a command-channel client for interop checks, and its test against
# the stand-in server.
add_executable(cctell ${CMAKE_CURRENT_LIST_DIR}/cctell/main.cc)
target_link_libraries(cctell PRIVATE vevez nlohmann_json::nlohmann_json CLI11::CLI11)
set_target_properties(cctell PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

zw_test(tools_cctell_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cctell/cctell_test.cc LIBS testing vevez)
if(TARGET tools_cctell_test)
  add_dependencies(tools_cctell_test cctell)
  # The program's own path, so the test never depends on the environment.
  target_compile_definitions(tools_cctell_test PRIVATE CCTELL_PATH="$<TARGET_FILE:cctell>")
endif()
