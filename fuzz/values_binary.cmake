# The client library's decoding of result values in the server's binary format.
qdb_add_fuzzer(values_binary
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/values_binary_fuzz.cpp
  LIBS qdb_client_core_fuzz)
