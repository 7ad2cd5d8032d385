#pragma once
// Shared pieces of the dataset programs that run on a personal engine: the driver's
// query dataset with test helpers, a grid stand-in, and helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "tests/support/PersonalEngine.h"

namespace qdbtest {

// The driver's query dataset with two helpers of the tests.
class TAsaTestDataset : public qdb::TAsaDataset {
public:
  explicit TAsaTestDataset(host::TComponent* AOwner) : qdb::TAsaDataset(AOwner) {}

  // Opens Text on Session, writable unless ReadOnly.
  void Open(qdb::TQuernSession* Session, const std::string& Text, bool ReadOnly = false) {
    SetSession(Session);
    SetReadOnly(ReadOnly);
    SQL()->SetText(Text);
    qdb::TQuernDataset::Open();
  }
  using qdb::TQuernDataset::Open;

  // Writes Value into the active record's image of integer column Column, as if the
  // row had been read with that value.
  void AlterShownValue(const std::string& Column, std::int32_t Value) {
    const qdb::TQuernFieldDef* def = QuernSQL()->FieldDefs()->FieldByName(Column);
    std::memcpy(ActiveBuffer() + def->Offset, &Value, sizeof Value);
  }
};

// A grid stand-in: a data link that shows BufferCount records and reads one field of
// each record in its window.
class TGridLink : public host::TDataLink {
public:
  TGridLink(host::TDataSource* Source, int Rows) {
    SetBufferCount(Rows);
    SetDataSource(Source);
  }
  ~TGridLink() override { SetDataSource(nullptr); }

  // The values of FieldName in the window, top to bottom.
  std::vector<int> Column(const std::string& FieldName) {
    std::vector<int> values;
    const int active = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      values.push_back(DataSet()->FieldByName(FieldName)->AsInteger());
    }
    SetActiveRecord(active);
    return values;
  }
};

// The values first..last.
inline std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// Both client generations, one after the other: each program's tests run on the
// short calling form first, then on the long one.
#define QDB_DATASET_GENERATIONS(Suite)                                          \
  INSTANTIATE_TEST_SUITE_P(Seven, Suite, ::testing::Values("libdblib7.so")); \
  INSTANTIATE_TEST_SUITE_P(Six, Suite, ::testing::Values("libdblib6.so"))

}  // namespace qdbtest
