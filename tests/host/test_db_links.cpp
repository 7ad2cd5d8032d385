// Data sources and data links: ring negotiation, windows following scrolls,
// state and data events, master-detail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/Properties.h"
#include "test_db_memory.h"

using namespace dbtest;

namespace {

// Every test starts from one closed memory dataset and one source already attached to it. Both are
// created with owner as their owner, so they are freed when the fixture goes away, after the links
// a test declares as locals. Rows are added with Fill before the dataset is opened.
class LinkTest : public ::testing::Test {
protected:
  TComponent owner{nullptr};
  TMemoryDataSet* ds = new TMemoryDataSet(&owner, {{"ID", ftInteger}, {"NAME", ftString, 10}});
  TDataSource* source = new TDataSource(&owner);

  void SetUp() override { source->SetDataSet(ds); }
  // IDs run from 1 to n and so equal the record number; Fill(3) stores (1, N1), (2, N2), (3, N3).
  // The tests rely on this when they read a position from the ID value.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) ds->AddRow({Variant(i), Variant("N" + std::to_string(i))});
  }
  int Id() { return ds->FieldByName("ID")->AsInteger(); }
  // Both bounds are included, and the numbers become text because Window returns field values as
  // strings: Ids(2, 5) gives 2, 3, 4, 5.
  static std::vector<std::string> Ids(int from, int to) {
    std::vector<std::string> r;
    for (int i = from; i <= to; ++i) r.push_back(std::to_string(i));
    return r;
  }
};

}  // namespace

// The two links reach the dataset through different sources, so the ring has to be sized across
// all sources of the dataset, not per source.
TEST_F(LinkTest, RingIsSizedByTheLargestLink) {
  Fill(30);
  TDataSource second(&owner);
  second.SetDataSet(ds);
  TRecordingLink small(5), large(12);
  small.SetDataSource(source);
  large.SetDataSource(&second);
  ds->Open();
  // max(5, 12) gives a ring of 12, and the dataset holds one buffer beyond the ring, hence 13
  // allocations.
  EXPECT_EQ(ds->RingSize(), 12);
  EXPECT_EQ(ds->LiveBuffers(), 13);
  // Opening stands on ID 1, so moving by 14 lands on 15, beyond the first 12 records. The resizes
  // below therefore happen with a ring that has already scrolled.
  ds->MoveBy(14);
  EXPECT_EQ(Id(), 15);

  // Detaching the largest link shrinks the ring to the remaining maximum, 5. The active record
  // must survive the shrink, and the smaller link's window must still contain it.
  large.SetDataSource(nullptr);
  EXPECT_EQ(ds->RingSize(), 5);
  EXPECT_EQ(ds->LiveBuffers(), 6);
  EXPECT_EQ(Id(), 15);
  EXPECT_EQ(small.Window("ID")[static_cast<size_t>(small.ActiveRecord())], "15");

  TRecordingLink huge(20);
  huge.SetDataSource(source);
  EXPECT_EQ(ds->RingSize(), 20);
  EXPECT_EQ(Id(), 15);
  // 30 rows are enough to fill a window of 20 around record 15, so the grown ring has to fetch
  // further records and not just allocate buffers.
  const auto window = huge.Window("ID");
  EXPECT_EQ(window.size(), 20u);
  EXPECT_EQ(window[static_cast<size_t>(huge.ActiveRecord())], "15");
  // The ring drops to 5 and not to 3, because the other link still asks for 5. A link may thus see
  // fewer records than the ring holds, and its window must still cover the active one.
  huge.SetBufferCount(3);
  EXPECT_EQ(ds->RingSize(), 5);
  EXPECT_EQ(Id(), 15);
  EXPECT_EQ(huge.Window("ID")[static_cast<size_t>(huge.ActiveRecord())], "15");
  ds->Close();
  EXPECT_EQ(ds->LiveBuffers(), 0);
}

TEST_F(LinkTest, WindowFollowsScrolling) {
  Fill(10);
  // The ring takes the larger count, 4. The one-record link shares it and sees just the active
  // record.
  TRecordingLink grid(4), edit(1);
  grid.SetDataSource(source);
  edit.SetDataSource(source);
  ds->Open();
  EXPECT_EQ(grid.Window("ID"), Ids(1, 4));
  EXPECT_EQ(grid.ActiveRecord(), 0);
  // Moving inside the window changes the active index from 0 to 3 and leaves the window where it
  // is.
  ds->MoveBy(3);
  EXPECT_EQ(grid.Window("ID"), Ids(1, 4));
  EXPECT_EQ(grid.ActiveRecord(), 3);
  grid.Scrolls.clear();
  // The active record is already in the last slot, so Next shifts the window by one: 1..4 becomes
  // 2..5, the index stays 3 and the link is told a distance of 1.
  ds->Next();
  EXPECT_EQ(grid.Window("ID"), Ids(2, 5));
  EXPECT_EQ(grid.ActiveRecord(), 3);
  EXPECT_EQ(grid.Scrolls, std::vector<int>{1});
  // Three steps back from ID 5 reach ID 2, the first slot of the window 2..5, still without a
  // shift. The next Prior has to shift it, which reports -1.
  for (int i = 0; i < 3; ++i) ds->Prior();
  EXPECT_EQ(grid.Window("ID"), Ids(2, 5));
  EXPECT_EQ(grid.ActiveRecord(), 0);
  grid.Scrolls.clear();
  ds->Prior();
  EXPECT_EQ(grid.Window("ID"), Ids(1, 4));
  EXPECT_EQ(grid.Scrolls, std::vector<int>{-1});
  ds->Last();
  EXPECT_EQ(grid.Window("ID"), Ids(7, 10));
  EXPECT_EQ(grid.ActiveRecord(), 3);
  EXPECT_EQ(edit.Window("ID"), std::vector<std::string>{"10"});
  EXPECT_EQ(edit.ActiveRecord(), 0);
  ds->SetRecNo(5);
  const auto w = grid.Window("ID");
  // After a jump the test checks which record is active and leaves the exact placement of the
  // window open.
  EXPECT_EQ(w[static_cast<size_t>(grid.ActiveRecord())], "5");
  EXPECT_EQ(Id(), 5);  // reading the window restored the active record
  // A window of four has the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(grid.SetActiveRecord(4), EListError);
}

TEST_F(LinkTest, StateChangesReachSourceAndLinks) {
  Fill(2);
  TRecordingLink link;
  link.SetDataSource(source);
  std::vector<TDataSetState> states;
  source->OnStateChange = [&](TObject*) { states.push_back(source->State()); };
  std::vector<std::string> changes;
  // A null field means that the whole record may have changed, and is noted as a dash to keep it
  // apart from a change of one field.
  source->OnDataChange = [&](TObject*, TField* f) { changes.push_back(f ? f->FieldName() : "-"); };
  ds->Open();
  EXPECT_TRUE(link.Active());
  ds->Edit();
  EXPECT_TRUE(link.Editing());
  ds->FieldByName("NAME")->SetAsString("X");
  ds->Post();
  EXPECT_FALSE(link.Editing());
  ds->Close();
  EXPECT_FALSE(link.Active());
  // The source repeats each state of the dataset once: open, edit, post and close give four
  // entries, with no repeats in between.
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive}));
  // The order matters as much as the content. On Post, the update request comes before the check
  // and before editing ends, because a control must write its text while the record can still be
  // changed.
  EXPECT_EQ(link.Events, (std::vector<std::string>{"active", "check", "editing", "record", "field NAME", "update",
                                                   "check", "not editing", "dataset", "inactive"}));
  EXPECT_EQ(std::count(changes.begin(), changes.end(), "NAME"), 1);

  TRecordingLink readOnly;
  // A read-only link follows the dataset like any other but does not report editing, even while
  // the dataset is in edit state.
  readOnly.SetReadOnly(true);
  readOnly.SetDataSource(source);
  ds->Open();
  ds->Edit();
  EXPECT_TRUE(readOnly.Active());
  EXPECT_FALSE(readOnly.Editing());
  // Disabling the source makes it report dsInactive to its links, although the dataset behind it
  // has not been closed.
  source->SetEnabled(false);
  EXPECT_FALSE(readOnly.Active());
  EXPECT_EQ(source->State(), dsInactive);
}

TEST_F(LinkTest, DisabledControlsHearOneSummary) {
  Fill(5);
  TRecordingLink link;
  link.SetDataSource(source);
  ds->Open();
  link.Events.clear();
  ds->DisableControls();
  ds->Next();
  ds->Next();
  // The calls nest, so two DisableControls need two EnableControls. The inner one stays silent,
  // and the outer one replaces three moves with a single dataset event.
  ds->DisableControls();
  ds->Last();
  ds->EnableControls();
  EXPECT_TRUE(link.Events.empty());
  ds->EnableControls();
  EXPECT_EQ(link.Events, std::vector<std::string>{"dataset"});
}

TEST_F(LinkTest, ControlsWriteBackAndFocus) {
  Fill(1);
  TRecordingLink link;
  link.SetDataSource(source);
  // This stands in for a control that holds typed text: Post asks the link for its data, and the
  // callback writes the text into the field just before the record is stored.
  link.OnUpdateData = [&] { ds->FieldByName("NAME")->SetAsString("typed"); };
  ds->Open();
  EXPECT_TRUE(link.Edit());  // AutoEdit
  ds->Post();
  // Row 0, column 1 is NAME. Reading the storage directly shows that the value went through Post
  // and not just into the edit buffer.
  EXPECT_EQ(ds->Stored(0, 1).AsString(), "typed");
  link.Events.clear();
  ds->FieldByName("NAME")->FocusControl();
  EXPECT_EQ(link.Events, std::vector<std::string>{"focus NAME"});
  // Without AutoEdit a link may not start an edit by itself; Edit returns false and leaves the
  // dataset browsing.
  source->SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  // A fixed link refuses any new source, even null, with an exception. The flag is lifted again
  // before the link goes out of scope.
  link.SetDataSourceFixed(true);
  EXPECT_EQ(ErrorOf([&] { link.SetDataSource(nullptr); }), "DataSource cannot be changed");
  link.SetDataSourceFixed(false);
}

namespace {

// A detail dataset that shows the rows of its master's current ID.
class TDetailDataSet : public TMemoryDataSet {
public:
  explicit TDetailDataSet(TComponent* Owner)
      : TMemoryDataSet(Owner, {{"MASTER", ftInteger}, {"ITEM", ftString, 10}}), link_(*this) {}
  // Closing happens here, while link_ and All still exist and virtual calls still reach this
  // class; by the time the base destructor runs, neither holds.
  ~TDetailDataSet() override {
    Destroying();
    Close();
  }
  std::vector<std::pair<int, std::string>> All;
  int Reopens = 0;

  void SetMasterSource(TDataSource* Value) {
    // The check comes before the link is touched, so a refused source leaves the previous master
    // in place.
    if (IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
    link_.SetDataSource(Value);
  }

protected:
  TDataSource* GetDataSource() override { return link_.DataSource(); }

private:
  class Link : public TDataLink {
  public:
    explicit Link(TDetailDataSet& Detail) : detail_(Detail) {}

  protected:
    void ActiveChanged() override { detail_.Follow(); }
    // A null field signals a move to another record or a full reload. A change to one field of the
    // master carries that field and does not refill the detail.
    void RecordChanged(TField* Field) override {
      if (Field == nullptr) detail_.Follow();
    }
    // This arrives when the master needs its own record settled, before it moves. Passing it on
    // lets the detail post a pending edit while its rows still belong to the old master record.
    void CheckBrowseMode() override {
      if (detail_.Active()) detail_.CheckBrowseMode();
    }

  private:
    TDetailDataSet& detail_;
  };

  // Refilling replaces the rows, so the dataset is closed first: its buffers hold bookmarks of
  // rows that are about to go. A closed detail is left alone, which is why one opened after its
  // master stays empty until the master next moves. With an inactive or empty master it reopens
  // with no rows.
  void Follow() {
    if (!Active()) return;
    ++Reopens;
    Close();
    while (RowCount() > 0) DeleteRow(0);
    TDataSet* master = link_.DataSet();
    if (master->Active() && !master->IsEmpty()) {
      const int key = master->FieldByName("ID")->AsInteger();
      for (const auto& [m, item] : All)
        if (m == key) AddRow({Variant(m), Variant(item)});
    }
    Open();
  }

  Link link_;
};

}  // namespace

TEST_F(LinkTest, DetailFollowsItsMaster) {
  Fill(3);
  auto* detail = new TDetailDataSet(&owner);
  // Master IDs 1, 2 and 3 own two, one and three items, so the record count alone tells which
  // master record the detail is following.
  detail->All = {{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {3, "e"}, {3, "f"}};
  detail->SetMasterSource(source);
  ds->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 0);  // opened after its master: follows from the next move
  ds->First();
  EXPECT_EQ(detail->RecordCount(), 2);
  ds->Next();
  EXPECT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("ITEM")->AsString(), "c");
  ds->Last();
  EXPECT_EQ(detail->RecordCount(), 3);

  // A pending edit of the detail is posted before the master moves.
  detail->Edit();
  // The posted text goes into the detail's current rows and not into All, so the refill caused by
  // Prior discards it. What is checked is that the edit has ended and that the rows now belong to
  // master 2.
  detail->FieldByName("ITEM")->SetAsString("z");
  ds->Prior();
  EXPECT_EQ(detail->State(), dsBrowse);
  EXPECT_EQ(detail->FieldByName("MASTER")->AsInteger(), 2);
}

TEST_F(LinkTest, CircularLinksAreRefused) {
  auto* d1 = new TDetailDataSet(&owner);
  auto* d2 = new TDetailDataSet(&owner);
  TDataSource s1(&owner), s2(&owner);
  s1.SetDataSet(d1);
  s2.SetDataSet(d2);
  // Now d2 depends on s1, which shows d1. Making d1 follow s2 would close the loop d1, s2, d2, s1,
  // d1; following s1 would make d1 its own master.
  d2->SetMasterSource(&s1);
  EXPECT_EQ(ErrorOf([&] { d1->SetMasterSource(&s2); }), "Circular datalinks are not allowed");
  EXPECT_EQ(ErrorOf([&] { d1->SetMasterSource(&s1); }), "Circular datalinks are not allowed");
  // The loop can also be closed from the source's side: d2 already follows s1, so s1 may not show
  // d2. The refusal leaves s1 on d1.
  EXPECT_EQ(ErrorOf([&] { s1.SetDataSet(d2); }), "Circular datalinks are not allowed");
  EXPECT_EQ(s1.DataSet(), d1);
  // The question is whether the given dataset depends on the source. d2 follows s1, while d1 has
  // no master because both attempts were refused.
  EXPECT_TRUE(s1.IsLinkedTo(d2));
  EXPECT_FALSE(s2.IsLinkedTo(d1));
}

TEST_F(LinkTest, DestroyingEitherEndDetachesTheOther) {
  Fill(2);
  TRecordingLink link(3);
  link.SetDataSource(source);
  ds->Open();
  EXPECT_TRUE(link.Active());
  // The dataset goes first, then the source. After each deletion the survivor must hold null and
  // not a dangling pointer, and the fixture's own pointer may no longer be used.
  delete ds;
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.DataSet(), nullptr);
  delete source;
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_EQ(link.RecordCount(), 0);
}

TEST_F(LinkTest, PublishedProperties) {
  Fill(1);
  // Writing the property has the same effect as calling Open.
  SetPropValue(*ds, "Active", Variant(true));
  EXPECT_TRUE(ds->Active());
  EXPECT_TRUE(GetPropValue(*ds, "AutoCalcFields").AsBoolean());
  ds->SetName("Items");
  // A property that refers to a component reads as that component's name, so the dataset needs a
  // name first.
  EXPECT_EQ(GetPropValue(*source, "DataSet").AsString(), "Items");
  SetPropValue(*source, "Enabled", Variant(false));
  EXPECT_EQ(source->State(), dsInactive);
  TField* id = ds->FieldByName("ID");
  EXPECT_EQ(GetPropValue(*id, "FieldName").AsString(), "ID");
  EXPECT_EQ(GetPropValue(*id, "FieldKind").AsInteger(), static_cast<int32_t>(fkData));
  SetPropValue(*id, "ReadOnly", Variant(true));
  EXPECT_TRUE(id->ReadOnly());
}

// Each class lists its events after its properties, with the handler type a
// designer shows; a handler of any type reads as assigned and clears with Null.
TEST_F(LinkTest, PublishedEvents) {
  Fill(1);
  ds->Open();
  TField* id = ds->FieldByName("ID");
  // Collects the published events of an object in listing order as name and handler type, so the
  // comparisons below also fix the order.
  auto events = [](TPersistent& o) {
    std::vector<std::string> r;
    for (const TPropInfo* p : GetPropInfos(o))
      if (p->Kind == pkEvent) r.push_back(p->Name + ": " + p->TypeName);
    return r;
  };
  EXPECT_EQ(events(*ds), (std::vector<std::string>{
                             "BeforeOpen: TDataSetNotifyEvent",   "AfterOpen: TDataSetNotifyEvent",
                             "BeforeClose: TDataSetNotifyEvent",  "AfterClose: TDataSetNotifyEvent",
                             "BeforeInsert: TDataSetNotifyEvent", "AfterInsert: TDataSetNotifyEvent",
                             "BeforeEdit: TDataSetNotifyEvent",   "AfterEdit: TDataSetNotifyEvent",
                             "BeforePost: TDataSetNotifyEvent",   "AfterPost: TDataSetNotifyEvent",
                             "BeforeCancel: TDataSetNotifyEvent", "AfterCancel: TDataSetNotifyEvent",
                             "BeforeDelete: TDataSetNotifyEvent", "AfterDelete: TDataSetNotifyEvent",
                             "BeforeScroll: TDataSetNotifyEvent", "AfterScroll: TDataSetNotifyEvent",
                             "OnCalcFields: TDataSetNotifyEvent", "OnDeleteError: TDataSetErrorEvent",
                             "OnEditError: TDataSetErrorEvent",   "OnNewRecord: TDataSetNotifyEvent",
                             "OnPostError: TDataSetErrorEvent"}));
  EXPECT_EQ(events(*source), (std::vector<std::string>{"OnDataChange: TDataChangeEvent",
                                                       "OnStateChange: TNotifyEvent", "OnUpdateData: TNotifyEvent"}));
  EXPECT_EQ(events(*id), (std::vector<std::string>{"OnChange: TFieldNotifyEvent", "OnGetText: TFieldGetTextEvent",
                                                   "OnSetText: TFieldSetTextEvent",
                                                   "OnValidate: TFieldNotifyEvent"}));

  // One handler is set for each class, each with a different signature, because reading, refusing
  // and clearing must work without regard to the handler type.
  ds->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction&) {};
  source->OnDataChange = [](TObject*, TField*) {};
  id->OnGetText = [](TField*, std::string&, bool) {};
  struct Case {
    TPersistent* object;
    const char* event;
    std::function<bool()> assigned;
  };
  const Case cases[] = {
      {ds, "OnPostError", [&] { return static_cast<bool>(ds->OnPostError); }},
      {source, "OnDataChange", [&] { return static_cast<bool>(source->OnDataChange); }},
      {id, "OnGetText", [&] { return static_cast<bool>(id->OnGetText); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_TRUE(GetPropValue(*c.object, c.event).AsBoolean());
    // A handler cannot be set from text. The attempt raises and must leave the assigned handler in
    // place, which the next check confirms.
    EXPECT_THROW(SetPropValue(*c.object, c.event, Variant("Handler")), EPropertyError);
    EXPECT_TRUE(c.assigned());
    SetPropValue(*c.object, c.event, Null());
    EXPECT_FALSE(c.assigned());
    EXPECT_FALSE(GetPropValue(*c.object, c.event).AsBoolean());
  }
}
