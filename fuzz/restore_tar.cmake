# The restore's check of a backup archive: tar headers, padding, checksums, manifest.
qdb_add_fuzzer(restore_tar
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/restore_tar_fuzz.cpp
  LIBS qdb_client_core_fuzz)
