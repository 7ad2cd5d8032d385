# The restore's reader of the backup's tar archives.
qdb_add_fuzzer(restore_tar
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/restore_tar_fuzz.cpp
  LIBS qdb_client_core_fuzz)
