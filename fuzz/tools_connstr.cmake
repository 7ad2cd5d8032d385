# What the terminal tools read of a connection string, against the client library's parser.
qdb_add_fuzzer(tools_connstr
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tools_connstr_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/tools/qdbsql/statements.cpp
  LIBS qdb_client_core_fuzz)
target_include_directories(fuzz_tools_connstr PRIVATE ${PROJECT_SOURCE_DIR})
