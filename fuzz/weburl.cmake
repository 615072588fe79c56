zw_fuzz(url_parse_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/url_parse_fuzz.cc LIBS weburl)
