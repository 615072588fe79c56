# The agent's reader of the x-cl-credentials request header, schema check included.
zw_fuzz(credentials_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credentials_header_fuzz.cc
  LIBS radedevor)
