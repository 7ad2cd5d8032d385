# The BMP, ICO and EMF readers, with the host sources compiled in for coverage.
file(GLOB qdb_fuzz_host_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.cpp)
qdb_add_fuzzer(graphics
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/graphics_fuzz.cpp ${qdb_fuzz_host_sources}
  LIBS ${CMAKE_DL_LIBS})
target_include_directories(fuzz_graphics PRIVATE ${PROJECT_SOURCE_DIR})
