/*
 * Defines the dataset layer's numbered texts and enters them in the message registry while the
 * program loads. Each constant pairs a number and a name with a default text, whose %s places are
 * filled when the message is formatted. The header's extern declarations are needed here, because
 * a const object at namespace scope would otherwise be private to this source. A further message
 * takes a definition, a declaration in the header and an entry in the registration list.
 */
#include "dataset/QdbDatasetMessages.h"

namespace qdb {

const TQuernMessage SQdbBadParamData{1001, "SQdbBadParamData", "Invalid data for parameter \"%s\""};
const TQuernMessage SQdbEmptySQLStatement{1002, "SQdbEmptySQLStatement", "No SQL statement available"};
const TQuernMessage SQdbDataSetPrepared{1003, "SQdbDataSetPrepared",
                                        "Cannot perform this operation on an open or prepared dataset"};
const TQuernMessage SQdbRowChanged{1004, "SQdbRowChanged",
                                   "Couldn't perform the edit because another user changed the record"};
const TQuernMessage SQdbNoStoredProcName{1005, "SQdbNoStoredProcName", "Empty or missing Stored Procedure name"};
const TQuernMessage SQdbTooManyResultProcParams{1006, "SQdbTooManyResultProcParams",
                                                "Too many Stored Function result parameters"};
const TQuernMessage SQdbStoredProcCompleted{1007, "SQdbStoredProcCompleted", "The Stored Procedure has completed"};
const TQuernMessage SQdbNoParameterValue{1008, "SQdbNoParameterValue", "No value for parameter '%s'"};
const TQuernMessage SQdbNoParameterType{1009, "SQdbNoParameterType", "No parameter type for parameter '%s'"};
const TQuernMessage SQdbStoredProcRefresh{1010, "SQdbStoredProcRefresh",
                                          "Cannot perform this operation on a Stored Procedure"};
const TQuernMessage SQdbParamDateRange{1011, "SQdbParamDateRange",
                                       "The date of parameter \"%s\" is outside 0001-01-01 to 9999-12-31"};
// The two %s are filled in order, the procedure's name first and the parameter's second, so a
// replacement text has to keep that order.
const TQuernMessage SQdbStoredProcAmbiguous{
    1012, "SQdbStoredProcAmbiguous",
    "Stored procedure '%s' has several definitions that differ in parameter '%s'; declare its parameters"};
const TQuernMessage SQdbPostedNotReopened{
    1013, "SQdbPostedNotReopened",
    "The change was written, but the dataset could not be opened again and is closed: %s"};
const TQuernMessage SQdbBookmarkGone{1014, "SQdbBookmarkGone", "The record of the bookmark is no longer there"};

namespace {

// The variable exists only for its initialiser, which runs the registration. Objects of one source
// file are initialised from top to bottom, so this has to stay below the messages whose addresses
// it hands over.
const bool datasetRegistered = [] {
  QdbRegisterMessages({&SQdbBadParamData, &SQdbEmptySQLStatement, &SQdbDataSetPrepared, &SQdbRowChanged,
                       &SQdbNoStoredProcName, &SQdbTooManyResultProcParams, &SQdbStoredProcCompleted,
                       &SQdbNoParameterValue, &SQdbNoParameterType, &SQdbStoredProcRefresh, &SQdbParamDateRange,
                       &SQdbStoredProcAmbiguous, &SQdbPostedNotReopened, &SQdbBookmarkGone});
  return true;
}();

}  // namespace

}  // namespace qdb
