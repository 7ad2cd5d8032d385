# qdbsql's statement splitter and the text helpers it reads statements with.
qdb_add_fuzzer(qdbsql_split
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qdbsql_split_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/tools/qdbsql/statements.cpp
  LIBS qdb_client_core_fuzz)
target_include_directories(fuzz_qdbsql_split PRIVATE ${PROJECT_SOURCE_DIR})
