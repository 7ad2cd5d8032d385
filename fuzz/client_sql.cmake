# The SQL tokenizer and translator of the client library.
qdb_add_fuzzer(client_sql
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sql_fuzz.cpp
  LIBS qdb_client_core_fuzz)
