# The SQL tokenizer and translator of the client library, compiled straight in.
qdb_add_fuzzer(client_sql
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sql_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/client/src/sql_tokenizer.cpp
          ${PROJECT_SOURCE_DIR}/client/src/sql_translator.cpp
          ${PROJECT_SOURCE_DIR}/client/src/sql_types.cpp
          ${PROJECT_SOURCE_DIR}/client/src/sql_views.cpp
          ${PROJECT_SOURCE_DIR}/client/src/errors.cpp
  LIBS PkgConfig::LIBPQ)
target_include_directories(fuzz_client_sql PRIVATE ${PROJECT_SOURCE_DIR})
