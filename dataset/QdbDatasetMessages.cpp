#include "dataset/QdbDatasetMessages.h"

namespace qdb {

const TQuernMessage SQdbBadParamData{1001, "SQdbBadParamData", "Invalid data for parameter \"%s\""};
const TQuernMessage SQdbParamDateRange{1002, "SQdbParamDateRange",
                                       "The date of parameter \"%s\" is outside 0001-01-01 to 9999-12-31"};

namespace {

const bool datasetRegistered = [] {
  QdbRegisterMessages({&SQdbBadParamData, &SQdbParamDateRange});
  return true;
}();

}  // namespace

}  // namespace qdb
