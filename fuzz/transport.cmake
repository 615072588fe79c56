# The gRPC library's per-connection records, as the flood guard reads them.
zw_fuzz(channelz_records_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/channelz_records_fuzz.cc
  LIBS radedevor)
