/*
 * Checks the host class library: class names, component ownership and notification, pointer and
 * string lists, and the registry that creates components by class name. Component tests use a
 * watcher that writes each notice it gets into a vector owned by the fixture, reached through a
 * global pointer that is set before the test body and cleared after it. The order of those records
 * matters, since it shows how a notice travels from an owner to the components it owns. The list
 * tests compare contents, exception texts and change counts after short series of edits. Several
 * ownership tests have no assertion on freeing and rely on a sanitizer build to notice a wrong
 * delete.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"

using namespace host;

namespace {

// One recorded notice: who got it, whether it was about the component that receiver watches
// ("watched" or empty), and what happened. The defaulted comparison lets a test compare whole
// vectors, so order counts as well as content.
struct Event {
  std::string receiver;
  std::string subject;
  TOperation op;
  bool operator==(const Event&) const = default;
};

// Points at the running fixture's vector and is null outside ComponentTest, where watchers then
// record nothing.
std::vector<Event>* gEvents = nullptr;

// Records every notification it receives, by component names.
class TWatcher : public TComponent {
public:
  // The base constructor inserts the component into its owner before this body runs, so the
  // owner's insert notice goes out while the name is still empty and the override below is not yet
  // in force.
  explicit TWatcher(TComponent* owner, std::string name = {}) : TComponent(owner) {
    if (!name.empty()) SetName(name);
  }
  // This body runs before the base destructor, so it sees csDestroying only if somebody, such as
  // the owner, set it before the delete reached this object.
  ~TWatcher() override {
    if (seenDestroying) *seenDestroying = ComponentState().Contains(csDestroying);
  }
  // A plain pointer, not ownership. It is cleared on the remove notice, which arrives only if the
  // watched component shares the owner or was linked with FreeNotification.
  TComponent* watched = nullptr;
  bool* seenDestroying = nullptr;

protected:
  // The base goes first and passes the notice to owned components, so their records come before
  // the receiver's own. The comparison with watched must be made before the pointer is cleared, or
  // the event would lose its "watched" mark.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    // The subject may be half destroyed: only its address is safe, so names
    // are taken from the receiver's side.
    if (gEvents) gEvents->push_back({Name(), c == watched ? "watched" : "", op});
    if (op == opRemove && c == watched) watched = nullptr;
  }
};

// Locals of a test body die before TearDown, so the notices sent by their destructors still find a
// living vector. Tests clear events after their setup to drop the notices of construction.
class ComponentTest : public ::testing::Test {
protected:
  void SetUp() override { gEvents = &events; }
  void TearDown() override { gEvents = nullptr; }
  std::vector<Event> events;
};

}  // namespace

TEST(ObjectTest, ClassNameHasNoNamespace) {
  TStringList list;
  // The name comes out without "host::", and ClassNameIs ignores case.
  EXPECT_EQ(list.ClassName(), "TStringList");
  EXPECT_TRUE(list.ClassNameIs("tstringlist"));
}

TEST(ObjectTest, AssignErrorNamesBothClasses) {
  TStringList list;
  TBitmap bitmap;
  try {
    list.Assign(&bitmap);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TBitmap to a TStringList");
  }
  try {
    // A null source is no crash and no silent clear: it raises the same error, with "nil" in place
    // of the class name.
    bitmap.Assign(nullptr);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TBitmap");
  }
}

TEST_F(ComponentTest, OwnerFreesOwnedAndChildLeavesOwner) {
  auto* owner = new TComponent(nullptr);
  auto* a = new TWatcher(owner, "A");
  auto* b = new TWatcher(owner, "B");
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(b->ComponentIndex(), 1);
  // A deleted child must take itself off the owner's list, or the owner would free it a second
  // time. The list closes up, so b moves from index 1 to 0.
  delete a;
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), b);
  bool destroying = false;
  // The flag lives outside b because b is gone when it is read. It turns true only if the owner
  // marks its components as being destroyed before it deletes them.
  b->seenDestroying = &destroying;
  delete owner;  // frees b; the sanitizer build reports a leak or double free
  EXPECT_TRUE(destroying);
}

TEST_F(ComponentTest, ComponentsIndexOutOfBounds) {
  TComponent owner(nullptr);
  try {
    owner.Components(0);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

// An empty name is allowed and means unnamed. The accented letter shows that letters outside ASCII
// are refused, and a refused name leaves the component as it was.
TEST_F(ComponentTest, NameValidation) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"Query1", true}, {"_x", true}, {"", true}, {"1abc", false}, {"a b", false},
               {"a.b", false},   {"é", false}};
  for (const Case& c : cases) {
    TComponent comp(nullptr);
    if (c.valid) {
      EXPECT_NO_THROW(comp.SetName(c.name)) << c.name;
      EXPECT_EQ(comp.Name(), c.name);
    } else {
      try {
        comp.SetName(c.name);
        ADD_FAILURE() << c.name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(c.name) + "' is not a valid component name");
      }
      EXPECT_EQ(comp.Name(), "");
    }
  }
}

// Names are compared without case and must be unique within one owner. A clash is found both when
// a component is renamed and when a named one is inserted into another owner.
TEST_F(ComponentTest, DuplicateNamesAmongSiblings) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("Session1");
  auto* b = new TComponent(&owner);
  try {
    b->SetName("SESSION1");
    FAIL() << "no exception";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named SESSION1 already exists");
  }
  EXPECT_EQ(b->Name(), "");
  a->SetName("SESSION1");  // a change of case only is no clash with itself
  EXPECT_EQ(owner.FindComponent("session1"), a);

  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName("Session1");  // other owner: fine
  // The check has to come before the component leaves its present owner; otherwise a failed insert
  // would leave c with no owner.
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), &other);
}

TEST_F(ComponentTest, OwnerTellsItsComponentsOfInsertAndRemove) {
  TWatcher owner(nullptr, "Owner");
  auto* a = new TWatcher(&owner, "A");
  events.clear();
  // b itself is missing from the expected list: its TWatcher part does not exist yet when the base
  // constructor sends the notice, so the call ends in the base version. A stands before Owner
  // because the owner forwards before it records.
  auto* b = new TWatcher(&owner);
  // Owner hears of b, and passes it on to a and to b itself.
  EXPECT_EQ(events, (std::vector<Event>{{"A", "", opInsert}, {"Owner", "", opInsert}}));
  a->watched = b;
  events.clear();
  // By the time the base destructor tells the owner, b's TWatcher part is already gone, so again b
  // records nothing.
  delete b;
  EXPECT_EQ(a->watched, nullptr);
  EXPECT_EQ(events, (std::vector<Event>{{"A", "watched", opRemove}, {"Owner", "", opRemove}}));
}

TEST_F(ComponentTest, FreeNotificationAcrossOwners) {
  TComponent form1(nullptr), form2(nullptr);
  auto* dataSource = new TWatcher(&form1, "DataSource");
  auto* dataSet = new TWatcher(&form2, "DataSet");
  dataSource->watched = dataSet;
  // The two have different owners, so without this link the data source would never hear of the
  // data set's end and would keep a dangling pointer. form2 is a plain TComponent and leaves no
  // record, hence the single event.
  dataSet->FreeNotification(dataSource);
  EXPECT_TRUE(dataSet->ComponentState().Contains(csFreeNotification));
  events.clear();
  delete dataSet;
  EXPECT_EQ(dataSource->watched, nullptr);
  EXPECT_EQ(events, (std::vector<Event>{{"DataSource", "watched", opRemove}}));

  // After RemoveFreeNotification the link is gone both ways: freeing either
  // side leaves nothing dangling (the sanitizer build checks the second delete).
  auto* other = new TWatcher(&form2, "Other");
  other->FreeNotification(dataSource);
  other->RemoveFreeNotification(dataSource);
  events.clear();
  delete other;
  EXPECT_TRUE(events.empty());
  auto* third = new TWatcher(&form2, "Third");
  third->FreeNotification(dataSource);
  // The listener goes first here. It must strike itself from third's list, or deleting third would
  // notify freed memory.
  delete dataSource;
  delete third;
}

TEST_F(ComponentTest, DesigningReachesOwnedAndInsertedComponents) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = new TComponent(&owner);
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  // The second argument stops the change at the owner, so a keeps the state it got earlier. Left
  // out, it reaches the owned components, as the first call shows.
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
}

TEST(ListTest, EditsAndIndexErrors) {
  int a = 1, b = 2, c = 3;
  TList list;
  list.Add(&a);
  list.Add(&c);
  // The list goes from a,b,c to b,c after Remove, takes a null that Pack drops again, and ends as
  // c,b after Move(0, 1). Remove returns the index the item had, or -1 if it is absent.
  list.Insert(1, &b);
  EXPECT_EQ(list.IndexOf(&b), 1);
  EXPECT_EQ(list.Remove(&a), 0);
  EXPECT_EQ(list.Remove(&a), -1);
  list.Add(nullptr);
  list.Pack();
  ASSERT_EQ(list.Count(), 2);
  list.Move(0, 1);
  EXPECT_EQ(list[0], &c);
  for (int bad : {-1, 2}) {
    try {
      list.Items(bad);
      ADD_FAILURE();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  // With two items the last valid index is 1, so Delete(2) fails; Insert(3) fails because it lies
  // beyond the end position 2.
  EXPECT_THROW(list.Delete(2), EListError);
  EXPECT_THROW(list.Insert(3, &a), EListError);
}

namespace {

// Counts both events of a list. The handlers hold a pointer to this counter, so it must stay in
// place while the list is being edited.
struct ChangeCounter {
  int changing = 0;
  int changed = 0;
  void Attach(TStringList& list) {
    list.OnChanging = [this](TObject*) { ++changing; };
    list.OnChange = [this](TObject*) { ++changed; };
  }
};

}  // namespace

TEST(StringListTest, ChangeEventsOncePerOutermostUpdate) {
  TStringList list;
  ChangeCounter n;
  n.Attach(list);
  list.Add("a");
  EXPECT_EQ(n.changing, 1);
  EXPECT_EQ(n.changed, 1);
  // Updates nest. The inner EndUpdate fires nothing, so changed stays at 1 after two edits, and
  // the outer one brings it to 2, however many edits lay between.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(n.changed, 1);
  list.SetText("x\ny\nz");
  list.EndUpdate();
  EXPECT_EQ(n.changing, 2);
  EXPECT_EQ(n.changed, 2);
  list.SetCommaText("p,q");  // one change for the whole text
  EXPECT_EQ(n.changed, 3);
  EXPECT_EQ(list.Count(), 2);
}

// Comparison ignores case, so "banana" is a duplicate of "Banana". Ignoring keeps the old
// spelling, accepting puts the new string in front of its equal, and an error leaves the three
// strings as they were.
TEST(StringListTest, SortedWithDuplicates) {
  struct Case {
    TDuplicates dup;
    std::vector<std::string> expected;
    bool raises;
  } cases[] = {{dupIgnore, {"apple", "Banana", "cherry"}, false},
               {dupAccept, {"apple", "banana", "Banana", "cherry"}, false},
               {dupError, {"apple", "Banana", "cherry"}, true}};
  for (const Case& c : cases) {
    TStringList list;
    list.SetDuplicates(c.dup);
    list.SetSorted(true);
    for (const char* s : {"cherry", "Banana", "apple"}) list.Add(s);
    if (c.raises) {
      try {
        list.Add("banana");
        ADD_FAILURE();
      } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "String list does not allow duplicates");
      }
    } else {
      list.Add("banana");
    }
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.dup);
  }
}

TEST(StringListTest, SortedAddObjectLeavesAnIgnoredDuplicateAlone) {
  TComponent first(nullptr), second(nullptr);
  struct Case {
    TDuplicates dup;
    int count;
    TObject* objectOfBanana;  // the entry at index 0 after the second add
  } cases[] = {{dupIgnore, 1, &first}, {dupAccept, 2, &second}};
  for (const Case& c : cases) {
    TStringList list;
    list.SetDuplicates(c.dup);
    list.SetSorted(true);
    ChangeCounter n;
    n.Attach(list);
    list.AddObject("banana", &first);
    const int changes = n.changed;
    // Both cases return 0, for different reasons: an ignored duplicate yields the index of the
    // existing entry, an accepted one is inserted before it. The ignored add must neither replace
    // the object nor fire a change.
    EXPECT_EQ(list.AddObject("Banana", &second), 0);
    EXPECT_EQ(list.Count(), c.count);
    EXPECT_EQ(list.Objects(0), c.objectOfBanana) << static_cast<int>(c.dup);
    EXPECT_EQ(n.changed - changes, c.dup == dupIgnore ? 0 : 1);
  }
}

TEST(StringListTest, AddStringsOfItselfAddsEachStringOnce) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  // The list grows while it is being read, so the number of strings to copy has to be fixed at the
  // start; a loop that kept asking for Count would never end.
  list.AddStrings(list);
  EXPECT_EQ(list.CommaText(), "a,b,a,b");
}

// With three strings, 3 and -1 are out of range, while 2 is valid but refused because the list is
// sorted. The refusal must come before the string is taken out, or it would be lost.
TEST(StringListTest, MoveThatFailsKeepsTheString) {
  struct Case {
    bool sorted;
    int newIndex;
  } cases[] = {{false, 3}, {false, -1}, {true, 2}};
  for (const Case& c : cases) {
    TStringList list;
    list.SetCommaText("a,b,c");
    list.SetSorted(c.sorted);
    EXPECT_ANY_THROW(list.Move(0, c.newIndex));
    EXPECT_EQ(list.CommaText(), "a,b,c") << c.sorted << " " << c.newIndex;
  }
}

TEST(StringListTest, SortedListRulesAndFind) {
  TStringList list;
  list.SetSorted(true);
  list.Add("b");
  list.Add("d");
  int index = -1;
  // On a miss, Find hands back the place where the string would go: "c" belongs between b and d,
  // so index is 1. On a hit it is the index of the match.
  EXPECT_FALSE(list.Find("c", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.Find("D", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf("B"), 0);
  // A sorted list decides positions itself, so placing or overwriting a string at a chosen index
  // is an error, even where the order would happen to fit.
  EXPECT_THROW(list.Insert(0, "a"), EStringListError);
  EXPECT_THROW(list.SetStrings(0, "a"), EStringListError);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("B"), -1);
  // Accented letters sort with their base letter, not by byte value.
  TStringList words;
  // In UTF-8 the accented word starts with byte C3, which is above 'z', so a comparison by bytes
  // would put it last instead of "zoo".
  words.SetSorted(true);
  for (const char* s : {"\xC3\xA9t\xC3\xA9", "zoo", "ete", "abc"}) words.Add(s);  // été
  EXPECT_EQ(words[words.Count() - 1], "zoo");
}

// CR LF, LF and CR each end one line, but LF CR counts as two breaks, which gives the empty line
// in the last case. Writing puts LF after each line, so "\n\nx" comes back with a break at its
// end.
TEST(StringListTest, TextRoundTrips) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    const char* written;
  } cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}, "a\nb\nc\nd\n"},
      {"one\n", {"one"}, "one\n"},
      {"\n\nx", {"", "", "x"}, "\n\nx\n"},
      {"", {}, ""},
      {"a\n\rb", {"a", "", "b"}, "a\n\nb\n"},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, c.lines) << c.text;
    EXPECT_EQ(list.Text(), c.written);
  }
  // A zero byte is an ordinary character, not the end of the text.
  TStringList list;
  // The length is given because a plain literal would be cut at the zero byte.
  list.SetText(std::string_view("n\0ul\nx", 6));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], std::string("n\0ul", 4));
}

TEST(StringListTest, CommaTextAndDelimitedText) {
  TStringList list;
  for (const char* s : {"plain", "with space", "quo\"te", "", "a,b"}) list.Add(s);
  const std::string text = list.CommaText();
  EXPECT_EQ(text, "plain,\"with space\",\"quo\"\"te\",,\"a,b\"");
  TStringList back;
  back.SetCommaText(text);
  EXPECT_TRUE(back.Equals(list));

  // The comma before the final blank adds no item, so the count is 3, not 4. Compare the next
  // text, where the comma is the very last character and does add one.
  back.SetCommaText(" x y,z, ");
  ASSERT_EQ(back.Count(), 3);  // blanks separate too
  EXPECT_EQ(back[1], "y");
  back.SetCommaText("x,z,");
  ASSERT_EQ(back.Count(), 3);  // a delimiter at the very end adds an empty item
  EXPECT_EQ(back[2], "");
  TStringList single;
  // A lone empty string is written as a pair of quotes, since an empty text would read back as a
  // list with no items.
  single.Add("");
  EXPECT_EQ(single.CommaText(), "\"\"");

  back.SetDelimiter(';');
  back.SetDelimitedText("a;'b c'");
  EXPECT_EQ(back.Count(), 3);  // ' is no quote here
  back.SetQuoteChar('\'');
  back.SetDelimitedText("a;'b c'");
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back[1], "b c");
}

// Names match without case and end at the first '=', so "Port=5432=x" has the value "5432=x". A
// line without '=' has an empty name.
TEST(StringListTest, NamesAndValues) {
  TStringList list;
  list.Add("Host=local");
  list.Add("noequals");
  list.Add("Port=5432=x");
  EXPECT_EQ(list.Values("host"), "local");
  EXPECT_EQ(list.Values("Port"), "5432=x");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.IndexOfName("PORT"), 2);
  // SetValues appends a line for an unknown name, rewrites the whole line for a known one,
  // including the spelling of the name, and deletes the line when the value is empty. After that
  // delete, "noequals" has moved up to index 0.
  list.SetValues("User", "dba");
  EXPECT_EQ(list[3], "User=dba");
  list.SetValues("host", "remote");
  EXPECT_EQ(list[0], "host=remote");
  list.SetValues("Host", "");
  EXPECT_EQ(list.IndexOfName("Host"), -1);
  EXPECT_EQ(list.IndexOf("NOEQUALS"), 0);
}

TEST(StringListTest, AssignStreamsAndObjects) {
  TStringList source;
  TComponent marker(nullptr);
  source.AddObject("first", &marker);
  source.Add("second");
  TStringList copy;
  ChangeCounter n;
  n.Attach(copy);
  copy.Add("old");
  // Assign replaces the old content and copies the object pointers as well, yet counts as one
  // change: the second after Add("old").
  copy.Assign(&source);
  EXPECT_EQ(n.changed, 2);
  EXPECT_TRUE(copy.Equals(source));
  EXPECT_EQ(copy.Objects(0), &marker);

  TMemoryStream stream;
  source.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 13);
  // "first" and its line feed take 6 bytes and "second" with its own takes 7, which makes 13.
  // Position 6 is therefore the start of the second line.
  stream.SetPosition(6);
  TStringList tail;
  tail.LoadFromStream(stream);  // from the position on
  ASSERT_EQ(tail.Count(), 1);
  EXPECT_EQ(tail[0], "second");
}

namespace {
class TRegisteredThing : public TComponent {
public:
  using TComponent::TComponent;
};
// A second type, needed to try to register a different class under a name already taken.
class TOtherThing : public TComponent {
public:
  using TComponent::TComponent;
};
}  // namespace

// Registering the same type twice is harmless, but the same name with another type raises
// EFilerError. GetClass returns null for an unknown name where FindClass throws; the lookup
// ignores case.
TEST(ClassRegistryTest, FindCreateAndConflicts) {
  RegisterClass<TRegisteredThing>();
  RegisterClass<TRegisteredThing>();  // again: no effect
  const TComponentClass& c = FindClass("tregisteredthing");
  EXPECT_EQ(c.Name, "TRegisteredThing");
  TComponent owner(nullptr);
  TComponent* made = c.Create(&owner);
  EXPECT_NE(dynamic_cast<TRegisteredThing*>(made), nullptr);
  EXPECT_EQ(made->Owner(), &owner);
  EXPECT_EQ(GetClass("TNoSuchThing"), nullptr);
  try {
    FindClass("TNoSuchThing");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuchThing not found");
  }
  EXPECT_THROW(RegisterClass("TRegisteredThing", typeid(TOtherThing),
                             [](TComponent* o) -> TComponent* { return new TOtherThing(o); }),
               EFilerError);
  // The registry outlives the test, so the name is taken out again for whatever runs later in the
  // process.
  UnRegisterClass("TRegisteredThing");
  EXPECT_EQ(GetClass("TRegisteredThing"), nullptr);
}
