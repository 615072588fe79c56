# Command-channel codec against the bare OpenSSL and zlib work it wraps.
add_executable(wire_bench ${CMAKE_CURRENT_LIST_DIR}/wire_bench.cc)
# Linked with the allocator the agent runs with, so the decode figures reflect
# its per-value allocations as they cost in production.
target_link_libraries(wire_bench PRIVATE vevez OpenSSL::Crypto ZLIB::ZLIB PkgConfig::JEMALLOC benchmark::benchmark_main)
