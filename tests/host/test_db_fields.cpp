// Typed fields: buffer formats, conversions, errors, events, blobs, definitions.
#include <gtest/gtest.h>

#include "test_db_memory.h"

using namespace dbtest;

namespace {

// The order must match the Col enumeration below, whose values index these columns.
std::vector<Column> AllTypes() {
  return {{"ID", ftInteger},  {"S", ftString, 8},   {"SI", ftSmallint}, {"W", ftWord},      {"B", ftBoolean},
          {"F", ftFloat},     {"C", ftCurrency},    {"D", ftDate},      {"T", ftTime},      {"DT", ftDateTime},
          {"BY", ftBytes, 4}, {"VB", ftVarBytes, 6}, {"M", ftMemo},     {"BL", ftBlob},     {"AI", ftAutoInc}};
}

// Used both for Stored(row, column) and for Fields(), which agree because the default fields are
// built in column order.
enum Col { ID, S, SI, W, B, F, C, D, T, DT, BY, VB, M, BL, AI };

class FieldTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Only ID gets a value; the other columns start out null. Tests that expect ID to be 1, or a
    // blob to be null at first, depend on this row.
    ds->AddRow({Variant(1)});
    ds->Open();
  }
  TComponent owner{nullptr};
  TMemoryDataSet* ds = new TMemoryDataSet(&owner, AllTypes());
  TField* Fld(const char* name) { return ds->FieldByName(name); }
};

}  // namespace

TEST_F(FieldTest, DefaultFieldClassesAndSizes) {
  struct Case {
    const char* name;
    TFieldType type;
    int dataSize;
  };
  // Data sizes are bytes in the record: a string of 8 takes 9 with its terminator, and VB takes 8,
  // its 6 bytes and a two-byte length. Blobs take 0, as their data is kept outside the record.
  for (const Case c : {Case{"ID", ftInteger, 4}, Case{"S", ftString, 9}, Case{"SI", ftSmallint, 2},
                       Case{"W", ftWord, 2}, Case{"B", ftBoolean, 2}, Case{"F", ftFloat, 8},
                       Case{"C", ftCurrency, 8}, Case{"D", ftDate, 4}, Case{"T", ftTime, 4},
                       Case{"DT", ftDateTime, 8}, Case{"BY", ftBytes, 4}, Case{"VB", ftVarBytes, 8},
                       Case{"M", ftMemo, 0}, Case{"BL", ftBlob, 0}, Case{"AI", ftAutoInc, 4}}) {
    TField* f = Fld(c.name);
    EXPECT_EQ(f->DataType(), c.type) << c.name;
    EXPECT_EQ(f->DataSize(), c.dataSize) << c.name;
    EXPECT_EQ(f->IsBlob(), c.type == ftMemo || c.type == ftBlob) << c.name;
  }
  EXPECT_NE(dynamic_cast<TCurrencyField*>(Fld("C")), nullptr);
  EXPECT_TRUE(static_cast<TFloatField*>(Fld("C"))->Currency());
  EXPECT_TRUE(Fld("M")->Transliterate());
  EXPECT_FALSE(Fld("BL")->Transliterate());
}

TEST_F(FieldTest, ValuesReachTheBufferInTheHostFormats) {
  // One day after the TDateTime zero of 1899-12-30, so its value is 1 and the stored date is
  // DateDelta + 1.
  const TDateTime day = EncodeDate(1899, 12, 31);
  const TDateTime sixPm = EncodeTime(18, 0, 0, 0);
  // Noon on day zero. The stored number counts milliseconds: 59926564800000 divided by 86400000 is
  // 693594.5, the day offset and half a day. A time alone is milliseconds since midnight, 18 *
  // 3600 * 1000 for six o'clock.
  const TDateTime noon = EncodeDateTime(1899, 12, 30, 12, 0, 0, 0);
  // The set function writes through the field, stored is what the storage must hold after Post,
  // and text is what AsString returns before it.
  struct Case {
    Col col;
    std::function<void(TField*)> set;
    Variant stored;
    std::string text;
  };
  // Values that are too long are cut without an error: S keeps 8 of 10 characters and VB 6 of 8.
  // BY has a fixed length, so "ab" is filled up with zero bytes to 4. The currency is given in
  // ten-thousandths, so 12500 is 1.25.
  const std::vector<Case> cases = {
      {ID, [](TField* f) { f->SetAsInteger(-7); }, Variant(-7), "-7"},
      {S, [](TField* f) { f->SetAsString("abcdefghij"); }, Variant("abcdefgh"), "abcdefgh"},
      {SI, [](TField* f) { f->SetAsString("-5"); }, Variant(int16_t{-5}), "-5"},
      {W, [](TField* f) { f->SetAsInteger(65535); }, Variant(65535), "65535"},
      {B, [](TField* f) { f->SetAsBoolean(true); }, Variant(1), "True"},
      {F, [](TField* f) { f->SetAsFloat(2.5); }, Variant(2.5), "2.5"},
      {C, [](TField* f) { f->SetAsCurrency(Currency::FromScaled(12500)); }, Variant(1.25), "1.25"},
      {D, [&](TField* f) { f->SetAsDateTime(day); }, Variant(DateDelta + 1), "1899-12-31"},
      {T, [&](TField* f) { f->SetAsDateTime(sixPm); }, Variant(18 * 3600 * 1000), "18:00:00"},
      {DT, [&](TField* f) { f->SetAsDateTime(noon); }, Variant(59926564800000.0), "1899-12-30 12:00:00"},
      {BY, [](TField* f) { f->SetAsString("ab"); }, Variant(std::string("ab\0\0", 4)), std::string("ab\0\0", 4)},
      {VB, [](TField* f) { f->SetAsString("abcdefgh"); }, Variant("abcdef"), "abcdef"},
      {AI, [](TField* f) { f->SetAsFloat(2.5); }, Variant(2), "2"},  // halves round to even
  };
  ds->Edit();
  for (const Case& c : cases) {
    TField* f = ds->Fields()[c.col];
    c.set(f);
    // Read back from the pending buffer, before anything has reached the storage.
    EXPECT_EQ(f->AsString(), c.text) << f->FieldName();
  }
  ds->Post();
  for (const Case& c : cases) EXPECT_EQ(ds->Stored(0, c.col), c.stored) << ds->Fields()[c.col]->FieldName();
  // Reading after Post converts the stored formats back, so both directions are covered.
  EXPECT_DOUBLE_EQ(Fld("D")->AsDateTime(), day);
  EXPECT_DOUBLE_EQ(Fld("T")->AsDateTime(), sixPm);
  EXPECT_DOUBLE_EQ(Fld("DT")->AsDateTime(), noon);
  EXPECT_EQ(Fld("C")->AsCurrency(), Currency::FromScaled(12500));
}

TEST_F(FieldTest, ValuesWrittenByTheDatasetReadAsVariants) {
  ds->Close();
  // The opposite direction: the row is written by the storage, not through fields, and then read
  // through them. It is added while the dataset is closed, and Last moves to it past the mostly
  // null first row.
  ds->AddRow({Variant(5), Variant("txt"), Variant(int16_t{3}), Variant(9), Variant(true), Variant(0.5), Variant(2.0),
              Variant::FromDate(EncodeDate(2000, 3, 1)), Variant::FromDate(EncodeTime(1, 2, 3, 4)),
              Variant::FromDate(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)), Variant("wxyz"), Variant("q"),
              Variant("memo text"), Variant(std::string("\0\1", 2)), Variant(8)});
  ds->Open();
  ds->Last();
  EXPECT_EQ(VarType(Fld("ID")->AsVariant()), varInteger);
  EXPECT_EQ(VarType(Fld("S")->AsVariant()), varString);
  EXPECT_EQ(VarType(Fld("F")->AsVariant()), varDouble);
  EXPECT_EQ(VarType(Fld("B")->AsVariant()), varBoolean);
  EXPECT_EQ(VarType(Fld("D")->AsVariant()), varDate);
  EXPECT_TRUE(VarIsByteArray(Fld("BY")->AsVariant()));
  EXPECT_EQ(VarByteArrayToString(Fld("BY")->AsVariant()), "wxyz");
  EXPECT_DOUBLE_EQ(Fld("D")->AsDateTime(), EncodeDate(2000, 3, 1));
  EXPECT_DOUBLE_EQ(Fld("T")->AsDateTime(), EncodeTime(1, 2, 3, 4));
  EXPECT_DOUBLE_EQ(Fld("DT")->AsDateTime(), EncodeDateTime(2001, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(Fld("M")->AsString(), "memo text");
  // The length is given explicitly, as the literal begins with a zero byte and would otherwise
  // make an empty string.
  EXPECT_EQ(Fld("BL")->AsString(), std::string("\0\1", 2));
  EXPECT_EQ(Fld("M")->AsVariant().AsString(), "memo text");
  EXPECT_TRUE(Fld("B")->AsBoolean());
  EXPECT_EQ(Fld("SI")->AsFloat(), 3.0);
}

TEST_F(FieldTest, ConversionAndRangeErrors) {
  auto* id = static_cast<TIntegerField*>(Fld("ID"));
  // Without edit mode the setters would fail for that reason, before their values were looked at.
  ds->Edit();
  struct Case {
    std::function<void()> run;
    const char* error;
  };
  // The calls are stored and run one by one in the loop below, in this order. The limits set in
  // the last entry stay on the field, so an entry added after it would see them.
  const std::vector<Case> cases = {
      {[&] { id->SetAsString("12x"); }, "'12x' is not a valid integer value for field 'ID'"},
      {[&] { Fld("SI")->SetAsInteger(40000); },
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {[&] { Fld("W")->SetAsInteger(-1); }, "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {[&] { Fld("F")->SetAsString("abc"); }, "'abc' is not a valid floating point value for field 'F'"},
      {[&] { Fld("B")->SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'B'"},
      {[&] { Fld("B")->AsInteger(); }, "Cannot access field 'B' as type Integer"},
      {[&] { Fld("D")->AsBoolean(); }, "Cannot access field 'D' as type Boolean"},
      {[&] {
         id->SetMinValue(1);
         id->SetMaxValue(10);
         id->SetAsInteger(11);
       },
       "11 is not a valid value for field 'ID'. The allowed range is 1 to 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.run), c.error);
  EXPECT_EQ(id->AsInteger(), 1);  // nothing was written
}

TEST_F(FieldTest, NullValues) {
  ds->Edit();
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    f->Clear();
    EXPECT_TRUE(f->IsNull()) << f->FieldName();
    EXPECT_TRUE(f->AsVariant().IsNull()) << f->FieldName();
    EXPECT_EQ(f->AsString(), "") << f->FieldName();
  }
  // Typed getters turn null into zero, so IsNull is the way to tell the two apart.
  EXPECT_EQ(Fld("ID")->AsInteger(), 0);
  EXPECT_EQ(Fld("DT")->AsDateTime(), 0);
  Fld("ID")->SetAsInteger(3);
  Fld("ID")->SetAsVariant(Null());
  EXPECT_TRUE(Fld("ID")->IsNull());
  Fld("F")->SetAsFloat(1);
  // An empty text clears a number field instead of raising a conversion error. Assigning a null
  // variant, as above, clears too.
  Fld("F")->SetAsString("");
  EXPECT_TRUE(Fld("F")->IsNull());
  ds->Post();
  EXPECT_TRUE(ds->Stored(0, ID).IsNull());
}

TEST_F(FieldTest, BooleanDisplayValues) {
  auto* b = static_cast<TBooleanField*>(Fld("B"));
  // The text for true comes first, then the text for false.
  b->SetDisplayValues("Yes;No");
  ds->Edit();
  // Input is matched without regard to case, and a leading part is enough: "n" is taken as "No".
  // An empty text makes the field null.
  b->SetAsString("n");
  EXPECT_FALSE(b->AsBoolean());
  EXPECT_EQ(b->AsString(), "No");
  b->SetAsString("YES");
  EXPECT_TRUE(b->AsBoolean());
  EXPECT_EQ(b->DisplayText(), "Yes");
  b->SetAsString("");
  EXPECT_TRUE(b->IsNull());
}

TEST_F(FieldTest, ValidateSeesThePendingValueAndCanRefuseIt) {
  TField* id = Fld("ID");
  std::vector<int> seen;
  // While this runs, the field reads as the value about to be set. Throwing refuses it: the buffer
  // keeps the 1 from SetUp and OnChange is not called.
  id->OnValidate = [&](TField* f) {
    seen.push_back(f->AsInteger());
    if (f->AsInteger() < 0) throw EDatabaseError("negative");
  };
  int changes = 0;
  id->OnChange = [&](TField* f) {
    ++changes;
    // OnChange runs after the value has been accepted, so it already reads as 5.
    EXPECT_EQ(f->AsInteger(), 5);
  };
  ds->Edit();
  EXPECT_EQ(ErrorOf([&] { id->SetAsInteger(-1); }), "negative");
  EXPECT_EQ(id->AsInteger(), 1);
  EXPECT_EQ(changes, 0);
  id->SetAsInteger(5);
  // The refused -1 is listed too, because the handler records the value before it throws.
  EXPECT_EQ(seen, (std::vector<int>{-1, 5}));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ds->Modified());
}

TEST_F(FieldTest, TextEventsAndDisplayForms) {
  TField* s = Fld("S");
  // The flag is true for DisplayText and false for Text, which gives "<" and "[" below. AsString
  // does not go through this event, so the handler can call it without calling itself.
  s->OnGetText = [](TField* f, std::string& text, bool display) { text = (display ? "<" : "[") + f->AsString() + ">"; };
  // SetText hands the text to this handler, and SetAsString inside it writes the field directly,
  // so "ab" is doubled exactly once.
  s->OnSetText = [](TField* f, const std::string& text) { f->SetAsString(text + text); };
  ds->Edit();
  s->SetText("ab");
  EXPECT_EQ(s->AsString(), "abab");
  EXPECT_EQ(s->Text(), "[abab>");
  EXPECT_EQ(s->DisplayText(), "<abab>");
  Fld("C")->SetAsFloat(1.25);
  // The display form carries the currency sign; the form for editing does not.
  EXPECT_EQ(Fld("C")->DisplayText(), "$1.25");
  EXPECT_EQ(Fld("C")->Text(), "1.25");
  auto* dt = static_cast<TDateTimeField*>(Fld("DT"));
  dt->SetAsDateTime(EncodeDateTime(2024, 5, 6, 7, 8, 9, 0));
  // The format changes only what DisplayText returns. Text and SetAsString keep using the
  // year-first form.
  dt->SetDisplayFormat("dd.mm.yyyy");
  EXPECT_EQ(dt->DisplayText(), "06.05.2024");
  EXPECT_EQ(dt->Text(), "2024-05-06 07:08:09");
  dt->SetAsString("2020-01-02 03:04:05");
  EXPECT_DOUBLE_EQ(dt->AsDateTime(), EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(Fld("ID")->DisplayName(), "ID");
  Fld("ID")->SetDisplayLabel("Number");
  EXPECT_EQ(Fld("ID")->DisplayName(), "Number");
  EXPECT_EQ(Fld("ID")->DisplayLabel(), "Number");
}

TEST_F(FieldTest, BlobFieldsGoThroughStreams) {
  auto* memo = static_cast<TBlobField*>(Fld("M"));
  auto* blob = static_cast<TBlobField*>(Fld("BL"));
  EXPECT_TRUE(memo->IsNull());
  // The display text shows whether there is data without loading it: "(Memo)" for a null memo,
  // "(MEMO)" for one with content.
  EXPECT_EQ(memo->DisplayText(), "(Memo)");
  EXPECT_EQ(ErrorOf([&] { memo->SetAsString("x"); }), "Dataset not in edit or insert mode");
  ds->Edit();
  memo->SetAsString("hello");
  // A blob field tracks its own change; Post clears the flag again.
  EXPECT_TRUE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "hello");
  EXPECT_FALSE(memo->IsNull());
  EXPECT_EQ(memo->BlobSize(), 5);
  // The length is given because the data contains a zero byte, which must survive both stream
  // directions.
  TStringStream source(std::string("\x01\x00\x02", 3));
  blob->LoadFromStream(source);
  ds->Post();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(ds->Stored(0, M).AsString(), "hello");
  EXPECT_EQ(ds->Stored(0, BL).AsString(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(memo->DisplayText(), "(MEMO)");
  TStringStream target;
  blob->SaveToStream(target);
  EXPECT_EQ(target.DataString(), std::string("\x01\x00\x02", 3));

  ds->Edit();
  memo->Clear();
  EXPECT_TRUE(memo->IsNull());
  // Clear was only pending, so Cancel brings back the blob as last posted.
  ds->Cancel();
  EXPECT_EQ(memo->AsString(), "hello");
  ds->Edit();
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // The lines are joined into one text, each followed by a line feed, including the last.
  memo->Assign(&lines);
  ds->Post();
  EXPECT_EQ(ds->Stored(0, M).AsString(), "one\ntwo\n");
}

TEST_F(FieldTest, StringFieldsTransliterate) {
  // Makes the storage hold upper case. The field translates on the way in and back on the way out,
  // so "abc" is stored as "ABC" and still reads as "abc".
  ds->UpperStorage = true;
  TField* s = Fld("S");
  ds->Edit();
  s->SetAsString("abc");
  ds->Post();
  EXPECT_EQ(ds->Stored(0, S).AsString(), "ABC");
  EXPECT_EQ(s->AsString(), "abc");
  // With translation off the characters are stored as given, so "def" stays in lower case.
  s->SetTransliterate(false);
  ds->Edit();
  s->SetAsString("def");
  ds->Post();
  EXPECT_EQ(ds->Stored(0, S).AsString(), "def");
}

TEST_F(FieldTest, AssignCopiesTheValue) {
  ds->Edit();
  Fld("F")->SetAsFloat(4.5);
  // The value is converted to the type of the target, here the text "4.5". Assigning a null
  // pointer clears the field.
  Fld("S")->Assign(Fld("F"));
  EXPECT_EQ(Fld("S")->AsString(), "4.5");
  Fld("S")->Assign(nullptr);
  EXPECT_TRUE(Fld("S")->IsNull());
}

TEST(FieldDefsTest, DefinitionsAndTheirErrors) {
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner);
  TFieldDefs& defs = ds->FieldDefs();
  defs.Add("A", ftString, 5);
  defs.Add("B", ftInteger);
  EXPECT_EQ(defs.Count(), 2);
  // Field numbers follow the position in the list and count from 1, while the index counts from 0.
  EXPECT_EQ(defs[1]->FieldNo(), 2);
  EXPECT_EQ(defs.IndexOf("b"), 1);
  EXPECT_EQ(defs.Find("a")->Size(), 5);
  // Names are compared without regard to case, so "a" clashes with "A"; the message shows the
  // spelling that was passed in.
  EXPECT_EQ(ErrorOf([&] { defs.Add("a", ftInteger); }), "Duplicate field name 'a'");
  EXPECT_EQ(ErrorOf([&] { defs.Add("", ftInteger); }), "Field name missing");
  EXPECT_EQ(ErrorOf([&] { defs.Find("X"); }), "Field 'X' not found");
  // A definition may have a type for which there is no field class. The error comes when a field
  // is created from it, not here.
  defs.Add("N", ftBCD);
  EXPECT_EQ(ErrorOf([&] { defs.Find("N")->CreateField(&owner); }), "Field 'N' is of an unknown type");
  TField* a = defs.Find("A")->CreateField(&owner);
  EXPECT_EQ(a->Size(), 5);
  // The new field is attached to the dataset the definitions belong to, and deleting it detaches
  // it again.
  EXPECT_EQ(a->DataSet(), ds);
  EXPECT_EQ(ds->FieldCount(), 1);
  delete a;
  EXPECT_EQ(ds->FieldCount(), 0);

  TFieldDefs copy(nullptr);
  copy.Assign(&defs);
  // A, B and N; the two refused additions left nothing behind. The copy belongs to no dataset, and
  // its definitions keep their numbers.
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy[0]->Name(), "A");
  EXPECT_EQ(copy[2]->FieldNo(), 3);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
}

TEST(FieldSizeTest, SizesAreChecked) {
  TComponent owner(nullptr);
  auto* s = new TStringField(&owner);
  EXPECT_EQ(ErrorOf([&] { s->SetSize(dsMaxStringSize + 1); }), "Invalid field size");
  auto* i = new TIntegerField(&owner);
  // An integer has a fixed size, so even the 4 bytes it really takes are refused.
  EXPECT_EQ(ErrorOf([&] { i->SetSize(4); }), "Invalid field size");
  EXPECT_EQ(ErrorOf([&] { i->AsInteger(); }), "Field '' has no dataset");
  // A dataset accepts a field only once it has a name, so SetFieldName has to come before
  // SetDataSet.
  EXPECT_EQ(ErrorOf([&] { i->SetDataSet(new TMemoryDataSet(&owner)); }), "Field name missing");
}
