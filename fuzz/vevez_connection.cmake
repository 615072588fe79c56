# Command-channel client: the stream a connection reads after its handshake.
zw_fuzz(cc_stream_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/cc_stream_fuzz.cc LIBS vevez Threads::Threads)
