// Parameters and the host's fields: values taken from fields (the master link's
// road) and given back to them.
#include <gtest/gtest.h>

#include <string>

#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "tests/host/test_db_memory.h"

using namespace qdb;
using host::Variant;

namespace {

// SetUp leaves the data set on row 0, which holds real values. A test that needs null fields calls
// Next() to reach row 1.
class ParamsFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The data set belongs to `owner`, which frees it, so nothing here deletes `ds`.
    ds = new dbtest::TMemoryDataSet(&owner, {{"ID", host::ftInteger},
                                             {"NAME", host::ftString, 20},
                                             {"WHEN", host::ftDateTime},
                                             {"RAW", host::ftBytes, 3}});
    // RAW has a zero byte in the middle, so its string needs the explicit length 3. Built from the
    // bare literal it would end after one byte.
    ds->AddRow({Variant(std::int32_t{7}), Variant("Ann"), Variant(45000.25), Variant(std::string("\x01\x00\x02", 3))});
    ds->AddRow({host::Null(), host::Null(), host::Null(), host::Null()});
    ds->Open();
  }

  host::TComponent owner{nullptr};
  dbtest::TMemoryDataSet* ds = nullptr;
};

TEST_F(ParamsFieldsTest, AssignFieldTakesNameTypeAndValue) {
  TQuernParam p(nullptr, "old");
  p.Assign(ds->FieldByName("ID"));
  EXPECT_EQ(p.Name(), "ID");
  EXPECT_EQ(p.Alias(), "ID");
  EXPECT_EQ(p.DataType(), ntInteger);
  EXPECT_EQ(p.Value(), Variant(std::int32_t{7}));
  EXPECT_TRUE(p.Bound());

  p.AssignField(ds->FieldByName("WHEN"));
  EXPECT_EQ(p.DataType(), ntDateTime);
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 45000.25);

  // Bytes arrive as binary, not as NULL.
  p.AssignField(ds->FieldByName("RAW"));
  EXPECT_EQ(p.DataType(), ntBinary);
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p.GetAsString(), std::string("\x01\x00\x02", 3));
}

TEST_F(ParamsFieldsTest, ANullFieldClearsTheParameterAndKeepsItsType) {
  ds->Next();
  TQuernParam p(nullptr, "p");
  p.SetAsString("before");
  // Cleared first, so that the true expected from Bound() below can come only from AssignField.
  p.SetBound(false);
  p.AssignField(ds->FieldByName("NAME"));
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Bound());
  EXPECT_EQ(p.DataType(), ntString);
  EXPECT_EQ(p.Name(), "NAME");
  // A null field pointer leaves the parameter as it was, so the name taken from the previous field
  // stays.
  p.AssignField(nullptr);
  EXPECT_EQ(p.Name(), "NAME");
}

TEST_F(ParamsFieldsTest, AssignFieldValueKeepsTheName) {
  TQuernParam p(nullptr, "mine");
  // The field's row holds "Ann", yet the parameter takes "other": the value passed in wins over
  // the field's content.
  p.AssignFieldValue(ds->FieldByName("NAME"), Variant("other"));
  EXPECT_EQ(p.Name(), "mine");
  EXPECT_EQ(p.Alias(), "");
  EXPECT_EQ(p.Value(), Variant("other"));
  EXPECT_TRUE(p.Bound());
  ds->Next();
  // On a null field the passed value is dropped and the parameter becomes null.
  p.AssignFieldValue(ds->FieldByName("NAME"), Variant("ignored"));
  EXPECT_TRUE(p.IsNull());
}

TEST_F(ParamsFieldsTest, AFieldTakesTheParametersValue) {
  TQuernParam p(nullptr, "p");
  p.SetAsString("Bob");
  ds->Edit();
  ds->FieldByName("NAME")->Assign(&p);
  ds->Post();
  // Row 0, column 1 is NAME. The check reads the stored row, so the assignment must have survived
  // Post.
  EXPECT_EQ(ds->Stored(0, 1), Variant("Bob"));
}

}  // namespace
