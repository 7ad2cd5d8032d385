# The client library's connection-parameter parser, compiled straight into the fuzzer.
qdb_add_fuzzer(connparams
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connparams_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/client/src/connparams.cpp
          ${PROJECT_SOURCE_DIR}/client/src/errors.cpp
  LIBS PkgConfig::LIBPQ)
target_include_directories(fuzz_connparams PRIVATE ${PROJECT_SOURCE_DIR})
