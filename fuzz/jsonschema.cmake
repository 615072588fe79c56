# JSON Schema validation: data against the create-zone schema, and arbitrary
# schema documents compiled and applied.
zw_fuzz(jsonschema_instance_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonschema_instance_fuzz.cc ${CMAKE_CURRENT_LIST_DIR}/jsonschema_fuzz_flags.cc
          ${CMAKE_SOURCE_DIR}/radedevor/constants/schemas.cc
  LIBS jsonschema)
zw_fuzz(jsonschema_schema_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonschema_schema_fuzz.cc ${CMAKE_CURRENT_LIST_DIR}/jsonschema_fuzz_flags.cc
  LIBS jsonschema)
