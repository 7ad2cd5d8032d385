# The form-file reader and writer, with a registered class that uses every kind
# of value. The host sources are compiled in so that the fuzzer sees their coverage.
qdb_add_fuzzer(formfile
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/formfile_fuzz.cpp ${qdb_fuzz_host_sources}
  LIBS ${qdb_fuzz_host_libs})
target_include_directories(fuzz_formfile PRIVATE ${PROJECT_SOURCE_DIR} ${CURSES_INCLUDE_DIRS})
