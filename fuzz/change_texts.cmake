# API record-set changes checked and turned into record lines.
zw_fuzz(change_texts_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_texts_fuzz.cc LIBS radedevor dnstext)
