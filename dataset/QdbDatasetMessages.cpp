#include "dataset/QdbDatasetMessages.h"

namespace qdb {

const TQuernMessage SQdbBadParamData{1001, "SQdbBadParamData", "Invalid data for parameter \"%s\""};

namespace {

const bool datasetRegistered = [] {
  QdbRegisterMessages({&SQdbBadParamData});
  return true;
}();

}  // namespace

}  // namespace qdb
