add_executable(rdata_bench ${CMAKE_CURRENT_LIST_DIR}/rdata_bench.cc)
target_link_libraries(rdata_bench PRIVATE radedevor dnstext benchmark::benchmark_main)
