# The agent's reader of the x-cl-credentials request header.
zw_fuzz(credentials_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credentials_header_fuzz.cc
          ${CMAKE_SOURCE_DIR}/radedevor/credentials.cc ${CMAKE_SOURCE_DIR}/radedevor/app/log.cc
  LIBS agentutils spdlog::spdlog nlohmann_json::nlohmann_json)
