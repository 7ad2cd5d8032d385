// TDataSet through an in-memory descendant: opening, the ring, navigation,
// bookmarks, editing, error events, calculated and lookup fields.
#include <gtest/gtest.h>

#include "test_db_memory.h"

using namespace dbtest;

namespace {

// The order here fixes the column numbers passed to Stored(row, column) below: 0 is ID, 1 is NAME,
// 2 is PRICE. Error tests also rely on NAME being a string of size 10.
std::vector<Column> People() { return {{"ID", ftInteger}, {"NAME", ftString, 10}, {"PRICE", ftFloat}}; }

// Each test gets its own closed, empty dataset; rows go in first and the test decides when to
// open. The members are initialised in declaration order, so owner must stay above ds, which takes
// its address. The dataset belongs to owner and needs no delete here.
class DataSetTest : public ::testing::Test {
protected:
  TComponent owner{nullptr};
  TMemoryDataSet* ds = new TMemoryDataSet(&owner, People());
  std::vector<std::string> log;

  // Row i holds i, "P" with i appended, and i * 1.5, so Fill(2) ends with 2, "P2", 3.0. IDs count
  // from 1 while Stored and DeleteRow count rows from 0: the record with ID 2 is row 1.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) ds->AddRow({Variant(i), Variant("P" + std::to_string(i)), Variant(i * 1.5)});
  }
  int Id() { return ds->FieldByName("ID")->AsInteger(); }
  TField* F(const char* name) { return ds->FieldByName(name); }
  // A source with one link of the given buffer count, owned by the fixture's owner.
  TRecordingLink& Link(int buffers) {
    auto* source = new TDataSource(&owner);
    source->SetDataSet(ds);
    // The links are held by pointer, so a returned reference stays good when the vector grows.
    links.push_back(std::make_unique<TRecordingLink>(buffers));
    links.back()->SetDataSource(source);
    return *links.back();
  }
  // Replaces the handlers of the dataset with ones that append their event name to log. Call it
  // after the opening and positioning steps whose events should not appear, or clear log
  // afterwards.
  void LogEvents() {
    auto add = [this](TDataSetNotifyEvent& e, const char* name) {
      // The inner lambda copies the name pointer, which outlives this function because the callers
      // below pass string literals.
      e = [this, name](TDataSet*) { log.push_back(name); };
    };
    add(ds->BeforeOpen, "BeforeOpen");
    add(ds->AfterOpen, "AfterOpen");
    add(ds->BeforeClose, "BeforeClose");
    add(ds->AfterClose, "AfterClose");
    add(ds->BeforeInsert, "BeforeInsert");
    add(ds->AfterInsert, "AfterInsert");
    add(ds->BeforeEdit, "BeforeEdit");
    add(ds->AfterEdit, "AfterEdit");
    add(ds->BeforePost, "BeforePost");
    add(ds->AfterPost, "AfterPost");
    add(ds->BeforeCancel, "BeforeCancel");
    add(ds->AfterCancel, "AfterCancel");
    add(ds->BeforeDelete, "BeforeDelete");
    add(ds->AfterDelete, "AfterDelete");
    add(ds->BeforeScroll, "BeforeScroll");
    add(ds->AfterScroll, "AfterScroll");
    add(ds->OnNewRecord, "OnNewRecord");
  }
  // The links go while the sources and the dataset they are attached to still exist; owner is
  // destroyed only later, with the fixture.
  void TearDown() override { links.clear(); }
  std::vector<std::unique_ptr<TRecordingLink>> links;
};

}  // namespace

TEST_F(DataSetTest, OpenBuildsDefaultFieldsAndCloseReleasesEverything) {
  Fill(2);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 3);
  EXPECT_TRUE(ds->DefaultFields());
  // The lookup ignores case, and the field reports the spelling of its definition.
  TField* name = F("name");
  EXPECT_EQ(name->FieldName(), "NAME");
  EXPECT_EQ(name->DataType(), ftString);
  EXPECT_EQ(name->Size(), 10);
  // A string of size 10 takes 11 bytes in the record, one more than its characters, for the
  // terminator.
  EXPECT_EQ(name->DataSize(), 11);
  // Field numbers count from 1, so the second column is 2.
  EXPECT_EQ(name->FieldNo(), 2);
  EXPECT_NE(dynamic_cast<TFloatField*>(F("PRICE")), nullptr);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->LiveBuffers(), 2);  // one record and the spare
  EXPECT_EQ(F("NAME")->AsString(), "P1");

  // Default fields live only as long as the dataset is open. The pointer in name dangles after
  // this call and must not be used again.
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ds->LiveBuffers(), 0);
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(ds->ActiveBuffer(), nullptr);
}

TEST_F(DataSetTest, OpenAndCloseEventsInOrder) {
  Fill(1);
  LogEvents();
  ds->Open();
  ds->Close();
  // Opening on a record counts as arriving there, hence one AfterScroll without a BeforeScroll.
  // Closing scrolls nowhere.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll", "BeforeClose", "AfterClose"}));
  log.clear();
  // Removes the only row straight from the storage while the dataset is closed, so no delete
  // events are logged.
  ds->DeleteRow(0);
  ds->Open();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen"}));  // no record to scroll to
}

TEST_F(DataSetTest, ClosedDatasetRefusesWork) {
  EXPECT_EQ(ErrorOf([&] { ds->Next(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot perform this operation on a closed dataset");
  // Once the dataset has a name, its messages start with it; the three checks above ran without
  // one.
  ds->SetName("People");
  EXPECT_EQ(ErrorOf([&] { ds->RecordCount(); }), "People: Cannot perform this operation on a closed dataset");
  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NOPE"); }), "People: Field 'NOPE' not found");
  // FindField answers null for an unknown name, where FieldByName raises.
  EXPECT_EQ(ds->FindField("NOPE"), nullptr);
  EXPECT_EQ(ErrorOf([&] { ds->SetColumns(People()); }), "People: Cannot perform this operation on an open dataset");
}

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds) {
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_TRUE(ds->Bookmark().empty());
  // The fields exist although there is no record, and they read as null instead of raising.
  EXPECT_TRUE(F("ID")->IsNull());
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot perform this operation on an empty dataset");
  // A move on an empty dataset is allowed and leaves both end flags set, whereas Delete above
  // needs a record.
  ds->Last();
  EXPECT_TRUE(ds->Eof() && ds->Bof());
}

// The parameter is the number of record buffers the dataset should keep. The same walk must give
// the same answers for each size.
class RingSizeTest : public DataSetTest, public ::testing::WithParamInterface<int> {};

TEST_P(RingSizeTest, WalksBothWaysAndMovesBy) {
  const int ring = GetParam();
  Fill(12);
  // Without a link the dataset keeps a single record buffer, so size 1 is tested by attaching
  // none.
  if (ring > 1) Link(ring);
  ds->Open();
  EXPECT_EQ(ds->RingSize(), ring);
  // The spare buffer comes on top of the ring, for example 6 live buffers for a ring of 5.
  EXPECT_EQ(ds->LiveBuffers(), ring + 1);
  for (int i = 1; i <= 12; ++i) {
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(Id(), i);
    EXPECT_EQ(ds->RecNo(), i);
    // On record 12 this call cannot move. It leaves the record current and raises Eof, which is
    // why Eof is still false at the top of each pass and true after the loop.
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(), 12);
  EXPECT_EQ(ds->MoveBy(1), 0);
  for (int i = 12; i >= 1; --i) {
    ASSERT_FALSE(ds->Bof());
    EXPECT_EQ(Id(), i);
    // The mirror image of the walk forward: the call on record 1 stays there and sets Bof.
    ds->Prior();
  }
  EXPECT_TRUE(ds->Bof());

  ds->First();
  EXPECT_EQ(ds->MoveBy(5), 5);
  EXPECT_EQ(Id(), 6);
  // MoveBy returns the distance really covered, with its sign. From record 6 a move of -10 stops
  // at record 1 after -5; below, 100 from record 1 stops at 12 after 11.
  EXPECT_EQ(ds->MoveBy(-10), -5);
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->MoveBy(100), 11);
  EXPECT_EQ(Id(), 12);
  EXPECT_TRUE(ds->Eof());
  ds->Last();
  EXPECT_EQ(ds->MoveBy(-4), -4);
  EXPECT_EQ(Id(), 8);
  // Record numbers count from 1, so this is the record with ID 3.
  ds->SetRecNo(3);
  EXPECT_EQ(Id(), 3);
  // Finds "P10" only because case is ignored; the search also has to work for a record that may
  // lie outside the ring.
  ASSERT_TRUE(ds->Locate("NAME", Variant("p10"), {loCaseInsensitive}));
  EXPECT_EQ(Id(), 10);
  EXPECT_LE(ds->BufferedRecordCount(), ring);
}

// Twelve rows are used, so the sizes cover a single buffer, rings smaller than the data, one that
// fits exactly and one that can never be filled.
INSTANTIATE_TEST_SUITE_P(Rings, RingSizeTest, ::testing::Values(1, 2, 5, 12, 30));

TEST_F(DataSetTest, BookmarksReturnToTheirRecord) {
  Fill(10);
  Link(4);
  ds->Open();
  // Opening stands on record 1, so 6 forward gives record 7, and 4 back from there gives record 3.
  ds->MoveBy(6);
  const TBookmarkStr seven = ds->Bookmark();
  ASSERT_EQ(seven.size(), 4u);
  ds->MoveBy(-4);
  const TBookmarkStr three = ds->Bookmark();
  ds->Last();
  ds->GotoBookmark(seven);
  EXPECT_EQ(Id(), 7);
  // Bookmarks compare in record order. With a null on one side the result is fixed: -1 when the
  // second is null, 1 when the first is.
  EXPECT_GT(ds->CompareBookmarks(seven.data(), three.data()), 0);
  EXPECT_EQ(ds->CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(ds->CompareBookmarks(seven.data(), nullptr), -1);
  EXPECT_EQ(ds->CompareBookmarks(nullptr, seven.data()), 1);
  EXPECT_TRUE(ds->BookmarkValid(three.data()));
  // An empty bookmark is ignored: no error, and record 7 stays current.
  ds->GotoBookmark({});
  EXPECT_EQ(Id(), 7);

  ds->Insert();
  // A record being inserted has no bookmark yet, as it is not in the storage.
  EXPECT_TRUE(ds->Bookmark().empty());
  ds->Cancel();
  // Row 2 is the record with ID 3. Nine rows remain, so a bookmark that merely held a position
  // would still seem valid; this one belongs to its record and dies with it.
  ds->DeleteRow(2);
  EXPECT_FALSE(ds->BookmarkValid(three.data()));
  EXPECT_THROW(ds->GotoBookmark(three), EDatabaseError);
}

TEST_F(DataSetTest, EditPostAndCancel) {
  Fill(3);
  ds->Open();
  ds->Next();
  // Logging starts after Open and Next so that their scroll events stay out of the expected lists.
  LogEvents();
  EXPECT_EQ(ErrorOf([&] { F("NAME")->SetAsString("x"); }), "Dataset not in edit or insert mode");
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  F("NAME")->SetAsString("Zed");
  EXPECT_TRUE(ds->Modified());
  // While editing, the old value comes from the record as it was before Edit and the new value
  // from the pending buffer.
  EXPECT_EQ(F("NAME")->OldValue().AsString(), "P2");
  EXPECT_EQ(F("NAME")->NewValue().AsString(), "Zed");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->Stored(1, 1).AsString(), "Zed");
  EXPECT_EQ(Id(), 2);
  // Editing and posting in place do not scroll, so no scroll events appear between these four.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));

  log.clear();
  ds->Edit();
  F("NAME")->SetAsString("Other");
  ds->Cancel();
  EXPECT_EQ(F("NAME")->AsString(), "Zed");
  // Cancel drops the pending buffer; the storage still has the value of the first Post.
  EXPECT_EQ(ds->Stored(1, 1).AsString(), "Zed");
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecord) {
  Fill(3);
  Link(2);
  ds->Open();
  ds->Next();
  LogEvents();
  // This replaces the handler set by LogEvents, so it must log its own name to keep the event in
  // the list.
  ds->OnNewRecord = [this](TDataSet*) {
    log.push_back("OnNewRecord");
    F("ID")->SetAsInteger(99);
  };
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(Id(), 99);
  EXPECT_TRUE(F("NAME")->IsNull());
  EXPECT_FALSE(ds->Modified());  // the defaults of OnNewRecord are no change
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 4);
  // The record with ID 2 was current, at row 1. The new record takes that row and pushes ID 2 to
  // row 2, where the following Next finds it.
  EXPECT_EQ(ds->Stored(1, 0).AsInteger(), 99);
  EXPECT_EQ(Id(), 99);
  ds->Next();
  EXPECT_EQ(Id(), 2);
  // Insert leaves the current record, so its scroll pair is interleaved with its own events: the
  // first five names come from Insert, the next two from Post and the last two from Next.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                           "AfterScroll", "BeforePost", "AfterPost", "BeforeScroll",
                                           "AfterScroll"}));
  ds->Insert();
  // Cancelling an insert returns to the record that was current before it, and no row is added.
  ds->Cancel();
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST_F(DataSetTest, AppendGoesToTheEnd) {
  Fill(3);
  ds->Open();
  ds->Append();
  F("ID")->SetAsInteger(50);
  ds->Post();
  EXPECT_EQ(ds->Stored(3, 0).AsInteger(), 50);
  EXPECT_EQ(Id(), 50);
  // Standing on the last record is not Eof by itself; after this Post the flag is clear.
  EXPECT_FALSE(ds->Eof());
  ds->Prior();
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetTest, EditOfAnEmptyDatasetInserts) {
  ds->Open();
  // There is no record to edit, so Edit turns into an insert, and Post then adds the row.
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  F("ID")->SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(Id(), 1);
  EXPECT_FALSE(ds->Eof() || ds->Bof());
}

TEST_F(DataSetTest, DeleteLeavesTheNeighbourCurrent) {
  struct Case {
    int position, expectedId;
  };
  // Deleting ID 1 makes ID 2 current and deleting ID 3 makes ID 4 current: the following record
  // moves up. Deleting the last one, ID 5, has no follower, so the previous record, ID 4, is
  // taken.
  for (const Case c : {Case{0, 2}, Case{2, 4}, Case{4, 4}}) {
    // Closing comes first because the rows are then removed from the storage directly. On the
    // first pass the dataset is not open yet, and Close does nothing harmful.
    ds->Close();
    while (ds->RowCount() > 0) ds->DeleteRow(0);
    Fill(5);
    ds->Open();
    ds->MoveBy(c.position);
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 4);
    EXPECT_EQ(Id(), c.expectedId) << "deleting position " << c.position;
  }
  while (ds->RecordCount() > 0) ds->Delete();
  EXPECT_TRUE(ds->IsEmpty() && ds->Eof() && ds->Bof());
}

TEST_F(DataSetTest, MovingPostsAModifiedRecordAndCancelsAnUntouchedOne) {
  Fill(3);
  ds->Open();
  LogEvents();
  ds->Edit();
  F("NAME")->SetAsString("New");
  // Leaving a record settles its edit. Here the name was changed, so Next posts it first; the
  // second edit touches nothing, so Next cancels it. That gives one AfterPost and one AfterCancel.
  ds->Next();
  EXPECT_EQ(ds->Stored(0, 1).AsString(), "New");
  EXPECT_EQ(Id(), 2);
  ds->Edit();
  ds->Next();
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "AfterPost"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "AfterCancel"), 1);
}

// One operation made to fail, and the answer its error handler gives.
struct ErrorCase {
  const char* operation;
  TDataAction action;
};

class ErrorEventTest : public DataSetTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorEventTest, FailAbortRetry) {
  const ErrorCase c = GetParam();
  const std::string op = c.operation;
  Fill(3);
  ds->Open();
  int calls = 0;
  std::string seen;
  // Captures the locals by reference, so it is valid only inside this test. The message is copied
  // out because the exception does not outlive its handling.
  TDataSetErrorEvent handler = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    ++calls;
    seen = e.Message();
    action = c.action;
  };
  std::function<void()> run;
  if (op == "edit") {
    // Two failures are armed. With daRetry the handler is called for both and the third attempt
    // succeeds, hence 2 calls; with daFail or daAbort the first failure ends the operation after 1
    // call.
    ds->FailEdits = 2;
    ds->OnEditError = handler;
    run = [&] { ds->Edit(); };
  } else if (op == "post") {
    // Post needs a pending change, so the edit is made before the failures are armed.
    ds->Edit();
    F("NAME")->SetAsString("New");
    ds->FailPosts = 2;
    ds->OnPostError = handler;
    run = [&] { ds->Post(); };
  } else {
    ds->FailDeletes = 2;
    ds->OnDeleteError = handler;
    run = [&] { ds->Delete(); };
  }
  switch (c.action) {
    case daFail:
      // daFail lets the database error reach the caller, while daAbort replaces it with EAbort.
      EXPECT_THROW(run(), EDatabaseError);
      EXPECT_EQ(calls, 1);
      break;
    case daAbort:
      EXPECT_THROW(run(), EAbort);
      EXPECT_EQ(calls, 1);
      break;
    case daRetry:
      EXPECT_NO_THROW(run());
      EXPECT_EQ(calls, 2);
      break;
  }
  EXPECT_EQ(seen, "injected failure");
  // Only a retry completes the operation; in the other two cases the dataset must be as it was
  // before the call.
  const bool done = c.action == daRetry;
  if (op == "edit") {
    EXPECT_EQ(ds->State(), done ? dsEdit : dsBrowse);
  }
  if (op == "post") {
    // A failed Post keeps the edit open with its change, so the user can correct it, and the
    // storage still holds "P1".
    EXPECT_EQ(ds->State(), done ? dsBrowse : dsEdit);
    EXPECT_EQ(ds->Stored(0, 1).AsString(), done ? "New" : "P1");
  }
  if (op == "delete") {
    EXPECT_EQ(ds->RecordCount(), done ? 2 : 3);
  }
}

// Each of the three operations is paired with each of the three answers.
INSTANTIATE_TEST_SUITE_P(Operations, ErrorEventTest,
                         ::testing::Values(ErrorCase{"edit", daFail}, ErrorCase{"edit", daAbort},
                                           ErrorCase{"edit", daRetry}, ErrorCase{"post", daFail},
                                           ErrorCase{"post", daAbort}, ErrorCase{"post", daRetry},
                                           ErrorCase{"delete", daFail}, ErrorCase{"delete", daAbort},
                                           ErrorCase{"delete", daRetry}));

TEST_F(DataSetTest, RequiredFieldMustHaveAValue) {
  ds->Open();
  F("ID")->SetRequired(true);
  std::string seen;
  // The handler leaves action alone, and Post still raises: failing is the default. The missing
  // value is reported through the same event as a storage error.
  ds->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction&) { seen = e.Message(); };
  ds->Append();
  F("NAME")->SetAsString("No id");
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Field 'ID' must have a value");
  EXPECT_EQ(seen, "Field 'ID' must have a value");
  EXPECT_EQ(ds->State(), dsInsert);
  // The refused record is still being inserted, so the value can be supplied and Post called
  // again.
  F("ID")->SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(ds->RowCount(), 1);
}

TEST_F(DataSetTest, ReadOnlyFieldAndReadOnlyDataset) {
  // The fourth member of a column marks it read-only, and the field created from it takes that
  // over. Columns can be replaced here because the dataset is still closed.
  ds->SetColumns({{"ID", ftInteger}, {"NAME", ftString, 10, true}});
  ds->AddRow({Variant(1), Variant("A")});
  ds->Open();
  TField* name = F("NAME");
  EXPECT_TRUE(name->ReadOnly());
  EXPECT_FALSE(name->CanModify());
  EXPECT_TRUE(F("ID")->CanModify());
  ds->Edit();
  EXPECT_EQ(ErrorOf([&] { name->SetAsString("B"); }), "Field 'NAME' cannot be modified");
  // Messages name a field by its display label once it has one.
  name->SetDisplayLabel("Full name");
  EXPECT_EQ(ErrorOf([&] { name->SetAsString("B"); }), "Field 'Full name' cannot be modified");
  ds->Cancel();

  // Takes effect on the open dataset at once and also turns CanModify off for a field that is
  // itself writable.
  ds->ReadOnlyDataSet = true;
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { ds->Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot modify a read-only dataset");
  EXPECT_FALSE(F("ID")->CanModify());
}

TEST_F(DataSetTest, CalculatedFieldsFollowEveryRecordAndEdits) {
  for (int i = 1; i <= 8; ++i)
    ds->AddRow({Variant(i), i == 4 ? Null() : Variant("P" + std::to_string(i)), Variant(i * 1.5)});
  // The name must be set before the dataset, which refuses a field without one. Adding fields by
  // hand before Open makes them persistent, so no default fields are built.
  auto add = [this](TField* f, const char* name) {
    f->SetFieldName(name);
    f->SetDataSet(ds);
    return f;
  };
  add(new TIntegerField(&owner), "ID");
  add(new TStringField(&owner), "NAME")->SetSize(10);
  TField* price = add(new TFloatField(&owner), "PRICE");
  TField* twice = add(new TFloatField(&owner), "TWICE");
  twice->SetCalculated(true);
  auto* label = static_cast<TStringField*>(add(new TStringField(&owner), "LABEL"));
  label->SetCalculated(true);
  int calcs = 0;
  // Calculated fields may be assigned here without Edit, as the dataset is in dsCalcFields. A null
  // source assigns nothing, so row 4, whose name is null, gets a null label only if old calculated
  // values are cleared first.
  ds->OnCalcFields = [&](TDataSet*) {
    ++calcs;
    EXPECT_EQ(ds->State(), dsCalcFields);
    if (!price->IsNull()) twice->SetAsFloat(price->AsFloat() * 2);
    if (!F("NAME")->IsNull()) label->SetAsString(F("NAME")->AsString() + "!");
  };
  // Three buffers for eight rows force buffers to be reused, which would show values left over
  // from another record.
  Link(3);
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  // No column stands behind a calculated field, so it has no field number.
  EXPECT_EQ(twice->FieldNo(), -1);
  EXPECT_EQ(twice->Offset(), 0);
  // TWICE takes a flag byte and 8 data bytes, so LABEL starts at 9. LABEL takes a flag byte and 21
  // data bytes, together 22.
  EXPECT_EQ(label->Offset(), 9);
  EXPECT_EQ(ds->CalcFieldsSize(), 9 + 22);  // flag byte and data of each
  for (int i = 1; i <= 8; ++i, ds->Next()) {
    EXPECT_DOUBLE_EQ(twice->AsFloat(), i * 3.0);
    EXPECT_EQ(label->IsNull(), i == 4);
  }
  for (int i = 8; i >= 1; --i, ds->Prior()) EXPECT_DOUBLE_EQ(twice->AsFloat(), i * 3.0) << i;

  ds->First();
  ds->Edit();
  price->SetAsFloat(10);
  // Changing a field recalculates at once, before Post: 10 * 2 is 20. With automatic calculation
  // off, the change to 11 leaves the 20 standing.
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 20);
  ds->SetAutoCalcFields(false);
  price->SetAsFloat(11);
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 20);
  ds->Cancel();
  // Cancel recalculates from the restored price even with automatic calculation off: 1.5 * 2 is 3.
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 3);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 5);  // persistent fields stay
  EXPECT_GT(calcs, 0);
}

TEST_F(DataSetTest, CalculatedFieldOfABlobTypeIsRefused) {
  auto* id = new TIntegerField(&owner);
  id->SetFieldName("ID");
  id->SetDataSet(ds);
  auto* memo = new TMemoField(&owner);
  memo->SetFieldName("NOTE");
  memo->SetCalculated(true);
  memo->SetDataSet(ds);
  // SetCalculated accepts the memo field; the type is refused when the dataset opens. The failed
  // Open must give back its buffers and leave the dataset closed.
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }), "Field 'NOTE' cannot be a calculated or lookup field");
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->LiveBuffers(), 0);
}

TEST_F(DataSetTest, LookupFieldShowsTheOtherDatasetsValue) {
  auto* cities = new TMemoryDataSet(&owner, {{"CODE", ftInteger}, {"CITY", ftString, 10}});
  cities->AddRow({Variant(1), Variant("Oslo")});
  cities->AddRow({Variant(2), Variant("Rome")});
  ds->SetColumns({{"ID", ftInteger}, {"CITYCODE", ftInteger}});
  ds->AddRow({Variant(10), Variant(2)});
  ds->AddRow({Variant(11), Variant(1)});
  ds->AddRow({Variant(12), Variant(3)});
  for (const char* name : {"ID", "CITYCODE"}) {
    auto* f = new TIntegerField(&owner);
    f->SetFieldName(name);
    f->SetDataSet(ds);
  }
  auto* city = new TStringField(&owner);
  city->SetFieldName("CITY");
  // For each record of ds, the value of CITYCODE is searched in CODE of the other dataset, and
  // CITY of the row found becomes the value of this field.
  city->SetLookup(true);
  city->SetKeyFields("CITYCODE");
  city->SetLookupKeyFields("CODE");
  city->SetLookupResultField("CITY");
  city->SetDataSet(ds);
  // The lookup dataset is still missing. That is allowed while the field is being set up and is
  // checked on opening.
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }), "Lookup information for field 'CITY' is incomplete");
  city->SetLookupDataSet(cities);
  // Opened first so that the lookup already works for the first record of ds.
  cities->Open();
  ds->Open();
  // The codes of the three rows are 2, 1 and 3, giving Rome, Oslo and null, since no city has code
  // 3.
  EXPECT_EQ(city->AsString(), "Rome");
  ds->Next();
  EXPECT_EQ(city->AsString(), "Oslo");
  ds->Next();
  EXPECT_TRUE(city->IsNull());
  ds->Close();
  // Deleting the lookup dataset clears the reference in the field, which would otherwise dangle.
  delete cities;
  EXPECT_EQ(city->LookupDataSet(), nullptr);
}

TEST_F(DataSetTest, InsertAndAppendRecordPostThroughAddRecord) {
  Fill(3);
  ds->Open();
  // The values are taken in field order and the record is posted at once, so there is no separate
  // Post.
  ds->AppendRecord({Variant(4), Variant("D"), Variant(6.0)});
  EXPECT_EQ(ds->Stored(3, 1).AsString(), "D");
  EXPECT_EQ(Id(), 4);
  ds->First();
  ds->InsertRecord({Variant(0), Variant(), Variant(1.0)});  // Empty: left as initialised
  EXPECT_EQ(ds->Stored(0, 0).AsInteger(), 0);
  EXPECT_TRUE(ds->Stored(0, 1).IsNull());
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->FailPosts = 1;
  // Fewer values than fields are accepted. When the post fails, the insert is cancelled as well:
  // the state is dsBrowse again and the count stays at 3 + 1 + 1 = 5.
  EXPECT_THROW(ds->AppendRecord({Variant(9)}), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST_F(DataSetTest, PersistentFieldsMustMatchTheirDefinitions) {
  // A size of 0 means the field keeps its default size. In the messages "expecting" is what the
  // field declares and "actual" is what the column has.
  struct Case {
    std::function<TField*(TComponent*)> make;
    const char* name;
    int size;
    const char* error;
  };
  const std::vector<Case> cases = {
      {[](TComponent* o) { return new TIntegerField(o); }, "NAME", 0,
       "Type mismatch for field 'NAME', expecting: Integer actual: String"},
      {[](TComponent* o) { return new TStringField(o); }, "NAME", 5,
       "Size mismatch for field 'NAME', expecting: 5 actual: 10"},
      {[](TComponent* o) { return new TIntegerField(o); }, "MISSING", 0, "Field 'MISSING' not found"},
  };
  for (const Case& c : cases) {
    TField* f = c.make(&owner);
    if (c.size != 0) f->SetSize(c.size);
    f->SetFieldName(c.name);
    f->SetDataSet(ds);
    EXPECT_EQ(ErrorOf([&] { ds->Open(); }), c.error);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(ds->LiveBuffers(), 0);
    // Deleting the field also takes it out of the dataset, so the next case starts without it.
    delete f;
  }
}

TEST_F(DataSetTest, RefreshRereadsTheRows) {
  Fill(2);
  ds->Open();
  // The row goes into the storage behind the open dataset. Refresh rereads the rows, after which
  // Last reaches it.
  ds->AddRow({Variant(3)});
  ds->Refresh();
  EXPECT_EQ(ds->Refreshes(), 1);
  EXPECT_EQ(Id(), 1);
  ds->Last();
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetTest, FailingOnNewRecordUndoesTheInsert) {
  Fill(2);
  ds->Open();
  ds->Next();
  // The exception comes after the insert has begun, so the dataset must undo it and return to
  // record 2, not just pass the error on.
  ds->OnNewRecord = [](TDataSet*) { throw EDatabaseError("no defaults"); };
  EXPECT_THROW(ds->Insert(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST_F(DataSetTest, FieldValuesAndClearFields) {
  Fill(2);
  ds->Open();
  // Names are separated by semicolons, and the blank after one is skipped. Several names give an
  // array in the order asked for, a single name gives the plain value.
  const Variant both = ds->FieldValues("ID; NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.GetElement(0).AsInteger(), 1);
  EXPECT_EQ(both.GetElement(1).AsString(), "P1");
  EXPECT_EQ(ds->FieldValues("NAME").AsString(), "P1");
  ds->Edit();
  ds->SetFieldValues("ID;NAME", VarArrayOf({Variant(5), Variant("Five")}));
  EXPECT_EQ(Id(), 5);
  // Sets the fields of the pending record to null. Post accepts this because no field here is
  // marked as required.
  ds->ClearFields();
  EXPECT_TRUE(F("ID")->IsNull() && F("NAME")->IsNull() && F("PRICE")->IsNull());
  ds->Post();
  EXPECT_TRUE(ds->Stored(0, 0).IsNull());
  EXPECT_EQ(ErrorOf([&] { ds->FieldValues("ID;NOPE"); }), "Field 'NOPE' not found");
}
