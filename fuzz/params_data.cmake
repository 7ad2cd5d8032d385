# The reader of the "Data" property takes form files from outside. Its sources are
# compiled into the target so that they carry the fuzzer's instrumentation; the
# rest comes from the libraries.
qdb_add_fuzzer(params_data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/params_data_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/dataset/QdbParams.cpp
  LIBS QdbPack4 QdbHost)
