# The dataset's scan of a statement text for its parameter markers. Its source is
# compiled into the target for the fuzzer's instrumentation; the rest comes from the
# libraries.
qdb_add_fuzzer(dataset_markers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataset_markers_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/dataset/QdbDataset.cpp
  LIBS QdbPack4 QdbHost)
