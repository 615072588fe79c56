# Transport-level abuse of the agent (connection floods, rapid-reset floods,
# descriptor limits), run by bench/abuse.sh; slow, so neither CTest nor CI
# runs it.
add_executable(abuse_probe
  ${CMAKE_CURRENT_LIST_DIR}/abuse/agent_log.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/agent_under_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/clients.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/flood_run.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/held_connections.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/memory_cap.cc
  ${CMAKE_CURRENT_LIST_DIR}/abuse/probe_main.cc)
target_link_libraries(abuse_probe PRIVATE e2e_process testing agent_proto gRPC::grpc++
                      OpenSSL::SSL OpenSSL::Crypto CLI11::CLI11 Threads::Threads)
add_dependencies(abuse_probe zoneward)
