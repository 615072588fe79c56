# Honest heavy work against the agent held to a small CPU share in a cgroup
# of its own, run by bench/cpu_quota.sh; slow and needing a writable cgroup,
# so neither CTest nor CI runs it. Its cgroup and log readers are tested.
set(zw_abuse ${CMAKE_CURRENT_LIST_DIR}/abuse)
add_library(cpu_quota_parts STATIC ${zw_abuse}/cpu_cgroup.cc ${zw_abuse}/guard_log.cc)

add_executable(cpu_quota_probe ${zw_abuse}/cpu_quota_main.cc ${zw_abuse}/honest_load.cc
               ${zw_abuse}/agent_under_test.cc)
target_link_libraries(cpu_quota_probe PRIVATE cpu_quota_parts e2e_process testing agent_proto
                      gRPC::grpc++ nlohmann_json::nlohmann_json CLI11::CLI11 Threads::Threads)
add_dependencies(cpu_quota_probe zoneward e2e_standin)

zw_test(bench_abuse_cpu_cgroup_test SOURCES ${zw_abuse}/cpu_cgroup_test.cc
        LIBS cpu_quota_parts e2e_process)
zw_test(bench_abuse_guard_log_test SOURCES ${zw_abuse}/guard_log_test.cc LIBS cpu_quota_parts)
