# The agent's reader of node record lines into record sets.
zw_fuzz(record_sets_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_sets_fuzz.cc LIBS radedevor)
