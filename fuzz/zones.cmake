# Zone replies of the command channel through the agent's zone mapping.
zw_fuzz(zone_options_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/zone_options_fuzz.cc LIBS radedevor)
# API zone metadata through the mapping of CreateZone and UpdateZone.
zw_fuzz(zone_metadata_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/zone_metadata_fuzz.cc LIBS radedevor)
