# Transport-level abuse of the agent (idle-connection and rapid-reset floods),
# run by bench/abuse.sh; slow, so neither CTest nor CI runs it.
add_executable(abuse_probe ${CMAKE_CURRENT_LIST_DIR}/abuse/probe_main.cc)
target_link_libraries(abuse_probe PRIVATE e2e_process testing agent_proto gRPC::grpc++
                      CLI11::CLI11 Threads::Threads)
add_dependencies(abuse_probe zoneward)
