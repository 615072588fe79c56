zw_fuzz(rdata_read_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rdata_read_fuzz.cc LIBS dnstext)
zw_fuzz(zone_line_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zone_line_fuzz.cc LIBS dnstext)
