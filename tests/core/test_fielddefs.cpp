// Descriptor lists: packing, lookup, ownership and the variable buffer.
#include <gtest/gtest.h>

#include "core/QdbFieldDefs.h"

namespace qdb {
namespace {

// Size is filled in only after the descriptor has joined the list, so each descriptor is placed by
// the sizes its predecessors have at the moment it is added.
TQuernFieldDef* AddSized(TQuernFieldDefs& defs, const char* name, int size) {
  TQuernFieldDef* def = defs.AddFieldDef(name);
  def->Size = size;
  return def;
}

TEST(FieldDefs, PacksValuesInListOrderWithoutGaps) {
  TQuernFieldDefs defs;
  TQuernFieldDef* a = AddSized(defs, "A", 4);
  TQuernFieldDef* b = AddSized(defs, "B", 10);
  TQuernFieldDef* c = AddSized(defs, "C", 8);
  EXPECT_EQ(a->Offset, 0);
  EXPECT_EQ(b->Offset, 4);
  EXPECT_EQ(c->Offset, 14);
  EXPECT_EQ(a->FieldNo, 0);
  EXPECT_EQ(b->FieldNo, 1);
  EXPECT_EQ(c->FieldNo, 2);
  EXPECT_EQ(defs.Size(), 22);
  EXPECT_EQ(c->Owner(), &defs);

  // Later descriptors keep their place when an earlier Size changes.
  a->Size = 100;
  EXPECT_EQ(b->Offset, 4);
  EXPECT_EQ(c->Offset, 14);
  // The total follows the current sizes, 100 + 10 + 8 = 118, and not the end of the last value, 14
  // + 8 = 22. Offsets are fixed when a descriptor is added, so sizes must be settled before the
  // next one follows.
  EXPECT_EQ(defs.Size(), 118);
}

TEST(FieldDefs, NewDescriptorStartsNeutral) {
  TQuernFieldDefs defs;
  TQuernFieldDef* def = defs.AddFieldDef("X");
  EXPECT_EQ(def->Name, "X");
  EXPECT_EQ(def->FieldType, ntUnknown);
  EXPECT_EQ(def->ExtType, 0);
  EXPECT_EQ(def->Size, 0);
  EXPECT_EQ(def->Length, 0);
  EXPECT_EQ(def->Decimals, 0);
  EXPECT_FALSE(def->Nulls);
  EXPECT_EQ(def->KeyIndicator, kiRegularField);
}

TEST(FieldDefs, LookupIsCaseInsensitiveAndNeverRaises) {
  TQuernFieldDefs defs;
  AddSized(defs, "ID", 4);
  AddSized(defs, "ABC", 4);
  AddSized(defs, "abc", 4);
  EXPECT_EQ(defs.IndexOf("abc"), 1);  // the first match
  EXPECT_EQ(defs.IndexOf("Id"), 0);
  EXPECT_EQ(defs.IndexOf("none"), -1);
  EXPECT_EQ(defs.FieldByName("ABC"), defs.GetItem(1));
  EXPECT_EQ(defs.FieldByName("none"), nullptr);
  // Valid indexes run from 0 to GetCount() - 1; either side of that range answers null, so callers
  // must test the result.
  EXPECT_EQ(defs.GetItem(-1), nullptr);
  EXPECT_EQ(defs.GetItem(defs.GetCount()), nullptr);
  EXPECT_NE(defs.GetItem(defs.GetCount() - 1), nullptr);
}

TEST(FieldDefs, AccentedNamesCompareUnderTheAnsiCodePage) {
  TQuernFieldDefs defs;
  // R is no hex digit, so the escape stops after C4 and the name is five bytes long. Folding ASCII
  // letters alone would leave C4 and E4 different.
  AddSized(defs, "\xC4RGER", 4);                // ÄRGER in Windows-1252
  EXPECT_EQ(defs.IndexOf("\xE4rger"), 0);      // ärger
}

TEST(FieldDefs, AnyBlobSeesMemoAndBlob) {
  TQuernFieldDefs defs;
  EXPECT_FALSE(defs.AnyBlob());
  defs.AddFieldDef("S")->FieldType = ntString;
  defs.AddFieldDef("B")->FieldType = ntBinary;
  EXPECT_FALSE(defs.AnyBlob());
  defs.AddFieldDef("M")->FieldType = ntMemo;
  EXPECT_TRUE(defs.AnyBlob());
  // The memo has to go first, or it would answer for the ntBlob descriptor added next.
  defs.Clear();
  defs.AddFieldDef("L")->FieldType = ntBlob;
  EXPECT_TRUE(defs.AnyBlob());
}

TEST(FieldDefs, DescriptorFreedOnItsOwnLeavesTheList) {
  TQuernFieldDefs defs;
  AddSized(defs, "A", 4);
  TQuernFieldDef* b = AddSized(defs, "B", 4);
  AddSized(defs, "C", 4);
  // The destructor takes B out of the list, which moves C from index 2 to 1.
  delete b;
  ASSERT_EQ(defs.GetCount(), 2);
  EXPECT_EQ(defs.GetItem(1)->Name, "C");
  defs.Clear();
  EXPECT_EQ(defs.GetCount(), 0);
  EXPECT_EQ(defs.Size(), 0);
}

TEST(FieldDefs, DescriptorWithoutOwnerStandsAlone) {
  TQuernFieldDef def(nullptr, "Loose");
  EXPECT_EQ(def.Owner(), nullptr);
  EXPECT_EQ(def.Name, "Loose");
}

TEST(VariableDefs, BufferIsZeroFilledAndReplaced) {
  TQuernVariableDefs vars;
  AddSized(vars, "?", 6);
  vars.SetBufSize(vars.Size());
  ASSERT_NE(vars.Buffer(), nullptr);
  ASSERT_EQ(vars.BufSize(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(vars.Buffer()[i], 0);
  vars.Buffer()[3] = 7;
  // Clearing zeroes the bytes but keeps the buffer; only a new size replaces or drops it.
  vars.ClearBuffer();
  EXPECT_EQ(vars.Buffer()[3], 0);

  vars.SetBufSize(0);
  EXPECT_EQ(vars.Buffer(), nullptr);
  EXPECT_EQ(vars.BufSize(), 0);
  vars.ClearBuffer();  // nothing to clear, nothing happens
  EXPECT_EQ(vars.Buffer(), nullptr);
}

TEST(VariableDefs, ClearDropsDescriptorsBufferAndBinding) {
  TQuernVariableDefs vars;
  AddSized(vars, "?", 4);
  vars.SetBufSize(4);
  vars.Bound = true;
  // Clear also resets Bound, since no descriptors or buffer remain for a binding to refer to.
  vars.Clear();
  EXPECT_EQ(vars.GetCount(), 0);
  EXPECT_EQ(vars.Buffer(), nullptr);
  EXPECT_EQ(vars.BufSize(), 0);
  EXPECT_FALSE(vars.Bound);
}

}  // namespace
}  // namespace qdb
