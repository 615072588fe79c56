# End-to-end figures of the agent against a command-channel stand-in, run by
# bench/e2e.sh (slow, so neither CTest nor CI runs it).
set(zw_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e)
add_library(e2e_dataset STATIC ${zw_e2e}/dataset.cc)
target_link_libraries(e2e_dataset PUBLIC vevez)

add_executable(e2e_standin ${zw_e2e}/standin_main.cc ${zw_e2e}/generated_sequence.cc)
target_link_libraries(e2e_standin PRIVATE e2e_dataset testing CLI11::CLI11)

add_executable(e2e_stream_floor ${zw_e2e}/stream_floor_main.cc ${zw_e2e}/stream_floor.cc)
target_link_libraries(e2e_stream_floor PRIVATE agent_proto CLI11::CLI11)

# Child programs and what /proc tells of them, for the driver and the abuse probe.
add_library(e2e_process STATIC ${zw_e2e}/child.cc ${zw_e2e}/procstat.cc)

add_executable(e2e_driver ${zw_e2e}/driver_main.cc ${zw_e2e}/agent_client.cc ${zw_e2e}/call_loop.cc
               ${zw_e2e}/direct_client.cc ${zw_e2e}/measures.cc ${zw_e2e}/results.cc
               ${zw_e2e}/rig.cc)
target_link_libraries(e2e_driver PRIVATE e2e_dataset e2e_process agent_proto
                      nlohmann_json::nlohmann_json CLI11::CLI11 Threads::Threads)
# The driver finds both programs through its own path unless told otherwise.
add_dependencies(e2e_driver e2e_standin e2e_stream_floor zoneward)
