# The client library's connection-parameter parser.
qdb_add_fuzzer(connparams
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connparams_fuzz.cpp
  LIBS qdb_client_core_fuzz)
