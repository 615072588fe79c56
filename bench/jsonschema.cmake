# JSON Schema validation and compilation.
add_executable(jsonschema_bench ${CMAKE_CURRENT_LIST_DIR}/jsonschema_bench.cc
               ${CMAKE_SOURCE_DIR}/radedevor/constants/schemas.cc)
target_link_libraries(jsonschema_bench PRIVATE jsonschema benchmark::benchmark_main)
