#pragma once
// The dataset layer's message table: named, replaceable texts (see
// core/QdbMessages.h for loading and replacing them). Numbers of this table
// start at 1001. The datasets raise them with the host's database-error routine.
#include "core/QdbMessages.h"
#include "host/HostExport.h"

namespace qdb {

// A "Data" stream or a data block holds something no parameter can take; %s is
// the parameter's name.
QDB_API extern const TQuernMessage SQdbBadParamData;
QDB_API extern const TQuernMessage SQdbEmptySQLStatement;
QDB_API extern const TQuernMessage SQdbDataSetPrepared;
QDB_API extern const TQuernMessage SQdbRowChanged;
QDB_API extern const TQuernMessage SQdbNoStoredProcName;
QDB_API extern const TQuernMessage SQdbTooManyResultProcParams;
QDB_API extern const TQuernMessage SQdbStoredProcCompleted;
// %s is the parameter's alias.
QDB_API extern const TQuernMessage SQdbNoParameterValue;
QDB_API extern const TQuernMessage SQdbNoParameterType;
QDB_API extern const TQuernMessage SQdbStoredProcRefresh;
// A date or time stamp beyond the host's calendar, refused when set and when written;
// %s is the parameter's name.
QDB_API extern const TQuernMessage SQdbParamDateRange;
// Routines of one name whose catalogue rows disagree on a parameter; the first %s is
// the stored procedure's name, the second the parameter's.
QDB_API extern const TQuernMessage SQdbStoredProcAmbiguous;
// A Post or Delete whose change the server took (and committed, when auto-committing)
// but whose cursor could not be opened again; %s is the error of the re-open.
QDB_API extern const TQuernMessage SQdbPostedNotReopened;
// GotoBookmark to a record that a change or a refresh took out of the result.
QDB_API extern const TQuernMessage SQdbBookmarkGone;

}  // namespace qdb
