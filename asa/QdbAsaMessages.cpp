/*
 * Defines the driver's own messages and registers them during static initialisation.
 */
#include "asa/QdbAsaMessages.h"

namespace qdb {

const TQuernMessage QDBASA_ERR_NUL_IN_PARAMETER{2001, "QDBASA_ERR_NUL_IN_PARAMETER",
                                                "The property %s holds a NUL character"};
const TQuernMessage QDBASA_ERR_APPENDED_ROW{
    2002, "QDBASA_ERR_APPENDED_ROW",
    "The appended row is not part of the cursor; open the cursor again to change or read it"};

namespace {

// Stays below both messages, because objects in one file are initialised in order of definition.
const bool asaRegistered = [] {
  QdbRegisterMessages({&QDBASA_ERR_NUL_IN_PARAMETER, &QDBASA_ERR_APPENDED_ROW});
  return true;
}();

}  // namespace

}  // namespace qdb
