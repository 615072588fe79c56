# The registration tool's decoder of management-server replies.
zw_fuzz(quarvel_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quarvel_reply_fuzz.cc
          ${CMAKE_SOURCE_DIR}/enlister/reply.cc ${CMAKE_SOURCE_DIR}/enlister/failure.cc
  LIBS weburl nlohmann_json::nlohmann_json absl::strings)

# The check of the certificates in a management server's reply.
zw_fuzz(issued_certificates_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/issued_certificates_fuzz.cc
          ${CMAKE_SOURCE_DIR}/enlister/issued_certificates.cc ${CMAKE_SOURCE_DIR}/enlister/crypto.cc
          ${CMAKE_SOURCE_DIR}/enlister/failure.cc
  LIBS weburl OpenSSL::Crypto absl::strings)
