# Command-channel decoders: the frame codec and the channel.conf reader.
zw_fuzz(from_wire_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/from_wire_fuzz.cc LIBS vevez)
zw_fuzz(channelconf_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/channelconf_fuzz.cc LIBS vevez)
