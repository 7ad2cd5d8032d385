# The BMP, ICO and EMF readers, with the host sources compiled in for coverage.
qdb_add_fuzzer(graphics
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/graphics_fuzz.cpp ${qdb_fuzz_host_sources}
  LIBS ${qdb_fuzz_host_libs})
target_include_directories(fuzz_graphics PRIVATE ${PROJECT_SOURCE_DIR} ${CURSES_INCLUDE_DIRS})
