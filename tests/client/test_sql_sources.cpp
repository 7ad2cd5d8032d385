// The translator and the value conversions are tested directly (test_sql_translator.cpp,
// test_sql_values.cpp). client_tests otherwise reaches the library only through dlopen,
// so this one translation unit compiles those sources into the test program.
#include "client/src/errors.cpp"
#include "client/src/sql_tokenizer.cpp"
#include "client/src/sql_translator.cpp"
#include "client/src/sql_types.cpp"
#include "client/src/sql_views.cpp"
#include "client/src/values.cpp"
