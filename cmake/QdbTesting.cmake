# qdb_add_test(name SOURCES a.cpp ... LIBS lib ...): one GoogleTest program, one CTest entry.
# Integration programs start their own database engine once per program, so the
# program, not each test case, is the unit CTest runs.
function(qdb_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  qdb_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# The format check of the client sources (tools/check-format), a test of its own.
option(QDB_CHECK_FORMAT "Check the format of client/ and tests/client/ in the test command" ON)
if(QDB_CHECK_FORMAT)
  find_program(QDB_CLANG_FORMAT NAMES clang-format REQUIRED)
  add_test(NAME format COMMAND ${PROJECT_SOURCE_DIR}/tools/check-format)
  set_tests_properties(format PROPERTIES ENVIRONMENT CLANG_FORMAT=${QDB_CLANG_FORMAT})
endif()
