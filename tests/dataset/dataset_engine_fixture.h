#pragma once
// Shared pieces of the dataset programs that run on a personal engine: a dataset
// over TAsaSQL (the driver's own datasets come later), a grid stand-in, and helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/QdbAsaTypes.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "tests/support/PersonalEngine.h"

namespace qdbtest {

// The smallest query dataset a driver could write: its statement and the field
// conversion.
class TAsaTestDataset : public qdb::TQuernCustomDataset {
public:
  explicit TAsaTestDataset(host::TComponent* AOwner) : qdb::TQuernCustomDataset(AOwner) {}
  ~TAsaTestDataset() override { Disconnect(); }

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

  // Record numbers are exact when the server counts the rows at open.
  bool IsSequenced() override {
    auto* session = dynamic_cast<qdb::TAsaSession*>(GetSession());
    return session != nullptr && session->WantRowCounts();
  }

protected:
  qdb::TQuernSQL* CreateQuernSQL() override {
    auto* sql = new qdb::TAsaSQL(nullptr);
    sql->SetUniDirectional(false);
    return sql;
  }
  void RecBufToField(const qdb::TQuernFieldDef& Def, const std::uint8_t* RecBuf, void* Buffer) override {
    qdb::AsaRecBufToField(Def, RecBuf, static_cast<std::uint8_t*>(Buffer));
  }
  void FieldToRecBuf(const qdb::TQuernFieldDef& Def, std::uint8_t* RecBuf, const void* Buffer) override {
    qdb::AsaFieldToRecBuf(Def, RecBuf, static_cast<const std::uint8_t*>(Buffer));
  }
};

// The smallest stored-procedure dataset a driver could write: its statement, the
// field conversion, its catalogue query and its call syntax.
class TAsaTestStoredProc : public qdb::TQuernCustomStoredProc {
public:
  explicit TAsaTestStoredProc(host::TComponent* AOwner) : qdb::TQuernCustomStoredProc(AOwner) {}
  ~TAsaTestStoredProc() override { Disconnect(); }

protected:
  qdb::TQuernSQL* CreateQuernSQL() override {
    auto* sql = new qdb::TAsaSQL(nullptr);
    sql->SetUniDirectional(false);
    return sql;
  }
  void RecBufToField(const qdb::TQuernFieldDef& Def, const std::uint8_t* RecBuf, void* Buffer) override {
    qdb::AsaRecBufToField(Def, RecBuf, static_cast<std::uint8_t*>(Buffer));
  }
  void FieldToRecBuf(const qdb::TQuernFieldDef& Def, std::uint8_t* RecBuf, const void* Buffer) override {
    qdb::AsaFieldToRecBuf(Def, RecBuf, static_cast<const std::uint8_t*>(Buffer));
  }
  std::string QuerySPParamList() override {
    return "select parm_name, (if (parm_mode_in='Y' and parm_mode_out='N' and parm_type=0) then 1 else "
           "(if (parm_mode_in='Y' and parm_mode_out='Y' and parm_type=0) then 2 else (if (parm_mode_in='N' and "
           "parm_mode_out='Y' and parm_type=0) then 3 else (if (parm_mode_in='N' and parm_mode_out='Y' and "
           "parm_type=4) then 4 else 0 endif) endif) endif) endif) as parm_type, domain_id as data_type from "
           "sys.sysprocparm join sys.sysprocedure where proc_name=:proc_name order by parm_id";
  }
  void BuildSPCallStatement(const std::string& ResultName, const std::string& ParamList) override {
    const std::string call = "call " + StoredProcName() + "(" + ParamList + ")";
    SQL()->Add(ResultName.empty() ? call : ResultName + " = " + call);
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

// Runs SQL on Session, raising on failure.
inline void Exec(qdb::TAsaSession& Session, const std::string& SQL) {
  qdb::TAsaSQL q(nullptr);
  q.SetSession(&Session);
  q.SetWantExceptions(true);
  q.ExecuteImmediate(SQL);
}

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
