# rdata-convert: record data text through the agent's conversions, JSON lines
# in and out; and its test.
add_executable(rdata-convert ${CMAKE_CURRENT_LIST_DIR}/rdata-convert/main.cc)
target_link_libraries(rdata-convert PRIVATE radedevor nlohmann_json::nlohmann_json)
set_target_properties(rdata-convert PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

zw_test(tools_rdata_convert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdata-convert/rdata_convert_test.cc)
if(TARGET tools_rdata_convert_test)
  add_dependencies(tools_rdata_convert_test rdata-convert)
  target_compile_definitions(tools_rdata_convert_test PRIVATE RDATA_CONVERT_PATH="$<TARGET_FILE:rdata-convert>")
endif()
