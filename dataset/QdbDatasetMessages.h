#pragma once
// The dataset layer's message table: named, replaceable texts (see
// core/QdbMessages.h for loading and replacing them). Numbers of this table
// start at 1001.
#include "core/QdbMessages.h"
#include "host/HostExport.h"

namespace qdb {

// A "Data" stream or a data block holds something no parameter can take; %s is
// the parameter's name.
QDB_API extern const TQuernMessage SQdbBadParamData;
// A date or time stamp beyond the host's calendar, refused when set and when written;
// %s is the parameter's name.
QDB_API extern const TQuernMessage SQdbParamDateRange;

}  // namespace qdb
